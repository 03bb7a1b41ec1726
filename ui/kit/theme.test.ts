// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createThemeStore, THEME_STORAGE_KEY } from './theme';

function systemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    listeners,
    change(next: boolean) {
      query.matches = next;
      for (const fn of [...listeners]) fn();
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('theme store', () => {
  it('lets a stored choice beat the system and "system" follow every later change', () => {
    const system = systemScheme(false);
    localStorage.setItem(THEME_STORAGE_KEY, 'dark');
    const root = document.createElement('html');
    const store = createThemeStore(THEME_STORAGE_KEY, root, localStorage);
    const heard = vi.fn();
    store.subscribe(heard);
    const stop = store.init();
    expect(store.init()).toBe(stop);
    expect(root.classList.contains('light')).toBe(false);
    system.change(true);
    expect(heard).not.toHaveBeenCalled();

    store.setPref('system');
    expect(root.classList.contains('light')).toBe(false);
    system.change(false);
    expect(root.classList.contains('light')).toBe(true);
    expect(root.style.colorScheme).toBe('light');
    system.change(true);
    expect(root.classList.contains('light')).toBe(false);
    expect(heard).toHaveBeenCalledTimes(3);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('system');

    stop();
    expect(system.listeners.size).toBe(0);
  });

  it.each([
    ['sepia', true, 'system', false],
    ['light', true, 'light', true],
    [null, false, 'system', true],
    ['dark', false, 'dark', false],
  ])('stored %s on a dark=%s system: preference %s, class light %s', (stored, dark, pref, light) => {
    systemScheme(dark as boolean);
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored as string);
    const root = document.createElement('html');
    const store = createThemeStore(THEME_STORAGE_KEY, root, localStorage);
    store.init()();
    expect(store.getPref()).toBe(pref);
    expect(root.classList.contains('light')).toBe(light);
  });

  it('ignores values that are no preference and keeps a choice when storage fails', () => {
    vi.stubGlobal('matchMedia', undefined);
    const root = document.createElement('html');
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    const store = createThemeStore(THEME_STORAGE_KEY, root, broken);
    // No media query: "system" counts as dark.
    expect([store.getPref(), store.isDark()]).toEqual(['system', true]);
    store.setPref('light');
    store.setPref('sepia' as never);
    expect(store.getPref()).toBe('light');
    expect(root.classList.contains('light')).toBe(true);
  });
});
