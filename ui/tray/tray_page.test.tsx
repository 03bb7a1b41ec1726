// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HIDE_DELAY_MS, startTrayPage, type TrayPageHost } from './tray_page';

type Calls = Array<[string, Record<string, unknown>]>;

function start(options: { language?: string; invoke?: TrayPageHost['invoke'] } = {}) {
  document.body.innerHTML = '<div id="tray-root"></div>';
  const root = document.getElementById('tray-root')!;
  const calls: Calls = [];
  const hides: number[] = [];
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
    hideWindow: (showing) => {
      hides.push(showing);
      return Promise.resolve(null);
    },
  };
  startTrayPage(host);
  return { root, calls, hides: () => hides.length, hidesFor: () => hides };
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
      win().__twTrayShown!(1);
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

  // Hiding the window takes its focus, and on a busy machine that blur reaches the page late.
  it('names the showing each hide is for, and ends a close under way when shown again', () => {
    vi.useFakeTimers();
    const { root, hidesFor } = start();
    const closing = () => root.classList.contains('closing');
    win().__twTrayShown!(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    // A second close while the first fades adds no second hide.
    window.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(HIDE_DELAY_MS);
    expect(hidesFor()).toEqual([0, 1]);
    // The late blur of that hide sets off a close; the next showing ends it.
    window.dispatchEvent(new Event('blur'));
    expect(closing()).toBe(true);
    win().__twTrayShown!(2);
    expect(closing()).toBe(false);
    vi.advanceTimersByTime(HIDE_DELAY_MS * 3);
    expect(hidesFor()).toEqual([0, 1]);
    // Once shown, a focus loss closes it, and its hide names that showing.
    window.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(HIDE_DELAY_MS);
    expect(hidesFor()).toEqual([0, 1, 2]);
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

  it("speaks the main page's language and takes on its theme, as the program passes them on", () => {
    start({ language: 'fr-FR' });
    expect(labels()).toEqual(['Pause watching', 'Preferences...', 'Quit']);
    // [paused, zh, the main page's look, labels, menu name, dark]
    const cases: Array<[boolean, boolean, Record<string, unknown> | undefined, string[], string, boolean]> = [
      [false, false, { lang: 'de', theme: 'dark' }, ['Überwachung pausieren', 'Einstellungen...', 'Beenden'], 'Menü', true],
      [true, false, { lang: 'ja', theme: 'light' }, ['監視を再開', '環境設定...', '終了'], 'メニュー', false],
      [false, true, { lang: 'es', theme: 'system' }, ['Pausar la vigilancia', 'Preferencias...', 'Salir'], 'Menú', true],
      // A look it cannot read leaves the language to the Chinese flag and the theme as it was.
      [false, true, { lang: 'fr', theme: 'sepia' }, ['暂停监控', '首选项...', '退出'], '菜单', true],
      [true, false, undefined, ['Resume watching', 'Preferences...', 'Quit'], 'Tray menu', true],
    ];
    for (const [paused, zh, look, expected, name, dark] of cases) {
      const what = JSON.stringify([paused, zh, look]);
      win().__applyState!(paused, zh, look);
      expect(labels(), what).toEqual(expected);
      expect(document.querySelector('[role="menu"]')!.getAttribute('aria-label'), what).toBe(name);
      expect(document.documentElement.classList.contains('light'), what).toBe(!dark);
    }
    // The main page's choice is the main page's to store.
    expect(localStorage.getItem('tidewell.theme')).toBeNull();
  });

  it('starts in the browser language when it is one of the five', () => {
    for (const [language, first] of [
      ['de-AT', 'Überwachung pausieren'],
      ['ja', '監視を一時停止'],
      ['es-419', 'Pausar la vigilancia'],
      ['zh-Hant', '暂停监控'],
      ['pt-BR', 'Pause watching'],
      ['', 'Pause watching'],
    ]) {
      start({ language });
      expect(labels()[0], language).toBe(first);
      expect(document.documentElement.lang, language).toBe(language === '' || language === 'pt-BR' ? 'en' : language.slice(0, 2));
    }
  });

  it('moves between the items with the arrow keys, Home and End', () => {
    const { calls } = start();
    const focused = () => (document.activeElement as HTMLElement | null)?.dataset?.action ?? 'none';
    const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    const steps: Array<[string, string]> = [
      ['ArrowDown', 'pause'],
      ['ArrowDown', 'prefs'],
      ['ArrowDown', 'quit'],
      ['ArrowDown', 'pause'],
      ['ArrowUp', 'quit'],
      ['Home', 'pause'],
      ['End', 'quit'],
      ['ArrowUp', 'prefs'],
      ['Tab', 'prefs'],
    ];
    (document.activeElement as HTMLElement | null)?.blur();
    expect(focused()).toBe('none');
    for (const [key, expected] of steps) {
      press(key);
      expect(focused(), key).toBe(expected);
    }
    // Up from nowhere goes to the last item.
    (document.activeElement as HTMLElement).blur();
    press('ArrowUp');
    expect(focused()).toBe('quit');
    expect(calls).toEqual([]);
  });

  it('opens with the focus on the first item, wherever the last showing left it', () => {
    vi.useFakeTimers();
    start();
    const quit = document.querySelector<HTMLElement>('[data-action="quit"]')!;
    const first = () => document.activeElement?.getAttribute('data-action');
    // [how the last showing ended: closed by the page, or hidden by the program]
    const endings: Array<[string, () => void]> = [
      ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
      ['focus lost', () => window.dispatchEvent(new Event('blur'))],
      ['hidden elsewhere', () => undefined],
    ];
    for (const [how, end] of endings) {
      quit.focus();
      end();
      vi.advanceTimersByTime(HIDE_DELAY_MS);
      window.dispatchEvent(new FocusEvent('focus'));
      expect(first(), how).toBe('pause');
    }
  });
});
