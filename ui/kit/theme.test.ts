// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startTheme } from './theme';

function systemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    change(next: boolean) {
      query.matches = next;
      for (const fn of listeners) fn();
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('theme store', () => {
  it('lets a stored choice beat the system and "system" follow it', () => {
    const system = systemScheme(false);
    localStorage.setItem('tidewell.theme', 'dark');
    const root = document.createElement('html');
    const store = startTheme(root, localStorage);
    expect(root.classList.contains('light')).toBe(false);
    store.set('system');
    expect(root.classList.contains('light')).toBe(true);
    system.change(true);
    expect(root.classList.contains('light')).toBe(false);
    expect(root.style.colorScheme).toBe('dark');
    expect(localStorage.getItem('tidewell.theme')).toBe('system');
    store.dispose();
  });

  it('treats an unknown stored value as "system" and light as light on a dark system', () => {
    systemScheme(true);
    localStorage.setItem('tidewell.theme', 'sepia');
    const root = document.createElement('html');
    const store = startTheme(root, localStorage);
    expect(store.get()).toBe('system');
    store.set('light');
    expect(root.classList.contains('light')).toBe(true);
  });
});
