// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HIDE_DELAY_MS, startTrayPage, type TrayPageHost } from './tray_page';

type Calls = Array<[string, Record<string, unknown>]>;

function start(options: { language?: string; invoke?: TrayPageHost['invoke'] } = {}) {
  document.body.innerHTML = '<div id="tray-root"></div>';
  const root = document.getElementById('tray-root')!;
  const calls: Calls = [];
  let hides = 0;
  const host: TrayPageHost = {
    window: window as TrayPageHost['window'],
    root,
    language: options.language ?? 'en-US',
    invoke:
      options.invoke ??
      ((cmd, args) => {
        calls.push([cmd, args]);
        return Promise.resolve(null);
      }),
    hideWindow: () => {
      hides += 1;
      return Promise.resolve(null);
    },
  };
  startTrayPage(host);
  return { root, calls, hides: () => hides };
}

function labels(): string[] {
  return [...document.querySelectorAll('[role="menuitem"]')].map((el) => el.textContent ?? '');
}

const win = () => window as TrayPageHost['window'];

beforeEach(() => {
  vi.stubGlobal('matchMedia', () => ({ matches: true, addEventListener() {}, removeEventListener() {} }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('tray menu page', () => {
  it('labels the entries for each pushed state, and starts in the browser language', () => {
    start({ language: 'ZH-tw' });
    expect(labels()).toEqual(['暂停监控', '首选项...', '退出']);
    const cases: Array<[boolean, boolean, string[]]> = [
      [true, false, ['Resume watching', 'Preferences...', 'Quit']],
      [false, false, ['Pause watching', 'Preferences...', 'Quit']],
      [true, true, ['恢复监控', '首选项...', '退出']],
      [false, true, ['暂停监控', '首选项...', '退出']],
    ];
    for (const [paused, zh, expected] of cases) {
      win().__applyState!(paused, zh);
      expect(labels(), `paused ${paused}, zh ${zh}`).toEqual(expected);
    }
    const menu = document.querySelector('[role="menu"]')!;
    expect(menu.getAttribute('aria-label')).toBe('菜单');
    expect([...menu.children].map((el) => el.getAttribute('role'))).toEqual([
      'menuitem',
      'separator',
      'menuitem',
      'separator',
      'menuitem',
    ]);
  });

  it('sends the chosen action and fits to the content height rounded up, plus two', () => {
    const { root, calls } = start();
    (document.querySelector('[data-action="prefs"]') as HTMLElement).click();
    Object.defineProperty(root, 'scrollHeight', { configurable: true, get: () => 147.2 });
    win().__twTrayFit!();
    expect(calls).toEqual([
      ['tray_menu_action', { action: 'prefs' }],
      ['resize_tray_menu', { width: 210, height: 150 }],
    ]);
  });

  it('hides its window once at load, and fades out then hides on Escape and on focus loss', () => {
    vi.useFakeTimers();
    const { root, hides } = start();
    expect(hides()).toBe(1);
    for (const close of [
      () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })),
      () => window.dispatchEvent(new Event('blur')),
    ]) {
      const before = hides();
      close();
      expect(root.classList.contains('closing')).toBe(true);
      vi.advanceTimersByTime(HIDE_DELAY_MS - 1);
      expect(hides()).toBe(before);
      vi.advanceTimersByTime(1);
      expect(hides()).toBe(before + 1);
      expect(root.classList.contains('closing')).toBe(false);
    }
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    vi.advanceTimersByTime(HIDE_DELAY_MS);
    expect(hides()).toBe(3);
  });

  // vitest fails the run on any unhandled rejection, so a promise left to reject shows here.
  it('raises nothing when a command is refused or the bridge is gone', async () => {
    for (const invoke of [
      () => Promise.reject('Command tray_menu_action not allowed by ACL'),
      () => {
        throw new Error('the desktop bridge is not available');
      },
    ]) {
      start({ invoke });
      const before = labels();
      expect(() => (document.querySelector('[data-action="pause"]') as HTMLElement).click()).not.toThrow();
      expect(() => win().__twTrayFit!()).not.toThrow();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(labels()).toEqual(before);
    }
  });

  it('takes a stored light theme over a dark system', () => {
    localStorage.setItem('tidewell.theme', 'light');
    start();
    expect(document.documentElement.classList.contains('light')).toBe(true);
  });
});
