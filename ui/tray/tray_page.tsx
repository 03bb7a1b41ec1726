import { render } from 'preact';
import { TrayMenu, type TrayMenuEntry } from '../kit/TrayMenu';
import { createThemeStore, isThemePref, THEME_STORAGE_KEY } from '../kit/theme';

export const MENU_WIDTH = 210;
// The fade-out runs 90 ms; the window hides just after it.
export const HIDE_DELAY_MS = 100;

export type TrayLang = 'en' | 'zh' | 'de' | 'ja' | 'es';

// The program's exported menu (app/tray/tray_texts.cpp) carries the same table.
export const TRAY_TEXTS: Record<TrayLang, { pause: string; resume: string; prefs: string; quit: string }> = {
  en: { pause: 'Pause watching', resume: 'Resume watching', prefs: 'Preferences...', quit: 'Quit' },
  zh: { pause: '暂停监控', resume: '恢复监控', prefs: '首选项...', quit: '退出' },
  de: { pause: 'Überwachung pausieren', resume: 'Überwachung fortsetzen', prefs: 'Einstellungen...', quit: 'Beenden' },
  ja: { pause: '監視を一時停止', resume: '監視を再開', prefs: '環境設定...', quit: '終了' },
  es: { pause: 'Pausar la vigilancia', resume: 'Reanudar la vigilancia', prefs: 'Preferencias...', quit: 'Salir' },
};

function isTrayLang(value: unknown): value is TrayLang {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(TRAY_TEXTS, value);
}

export function trayEntries(paused: boolean, lang: TrayLang): TrayMenuEntry[] {
  const t = TRAY_TEXTS[lang];
  return [
    { kind: 'item', action: 'pause', label: paused ? t.resume : t.pause },
    { kind: 'separator' },
    { kind: 'item', action: 'prefs', label: t.prefs },
    { kind: 'separator' },
    { kind: 'item', action: 'quit', label: t.quit },
  ];
}

// The menu's language before the program says: the browser's, when it is one of the menu's.
export function browserLang(language: string | undefined): TrayLang {
  const prefix = (language ?? '').toLowerCase().slice(0, 2);
  return isTrayLang(prefix) ? prefix : 'en';
}

// The main page's look as the program passes it on.
export interface PageLook {
  lang?: unknown;
  theme?: unknown;
}

// What the page needs of its surroundings; the entry point passes the real ones.
export interface TrayPageHost {
  window: Window & {
    __applyState?: (paused: boolean, zh: boolean, look?: PageLook) => void;
    __twTrayFit?: () => void;
    __twTrayShown?: (showing: number) => void;
  };
  root: HTMLElement;
  language: string | undefined;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Hides the menu unless the program has shown it again since `showing`, the last showing the
  // page heard of.
  hideWindow(showing: number): Promise<unknown>;
}

export function startTrayPage(host: TrayPageHost): void {
  const { window: win, root } = host;
  const doc = win.document;
  let paused = false;
  let lang = browserLang(host.language);
  // A refused or unanswered call changes nothing here.
  const quietly = (call: () => Promise<unknown>) => {
    try {
      call().catch(() => undefined);
    } catch {
      // The transport itself was unavailable.
    }
  };

  // The stored choice at load; from then on the main page's, as the program passes it on. The
  // choice is the main page's to store, never this page's.
  let storage: Pick<Storage, 'getItem' | 'setItem'> | undefined;
  try {
    const shared = win.localStorage;
    storage = { getItem: (key) => shared.getItem(key), setItem: () => undefined };
  } catch {
    storage = undefined;
  }
  const theme = createThemeStore(THEME_STORAGE_KEY, doc.documentElement, storage);
  theme.init();

  const draw = () => {
    doc.documentElement.lang = lang;
    render(
      <TrayMenu
        lang={lang}
        entries={trayEntries(paused, lang)}
        onSelect={(action) => quietly(() => host.invoke('tray_menu_action', { action }))}
      />,
      root,
    );
  };
  draw();
  win.__applyState = (nextPaused, nextZh, look) => {
    paused = Boolean(nextPaused);
    lang = isTrayLang(look?.lang) ? look.lang : nextZh ? 'zh' : 'en';
    if (isThemePref(look?.theme) && look.theme !== theme.getPref()) theme.setPref(look.theme);
    draw();
  };

  const fit = () => {
    let height: number;
    try {
      height = Math.ceil(root.scrollHeight) + 2;
    } catch {
      return;
    }
    quietly(() => host.invoke('resize_tray_menu', { width: MENU_WIDTH, height }));
  };
  win.__twTrayFit = fit;
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => fit()).observe(root);

  // Every showing starts at the first item, wherever the last one left the focus: Enter right
  // after opening the menu must never choose Quit. The window gets the focus as it is shown.
  const focusFirst = () => root.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  // An item's own focus event does not bubble, so this hears only the window's.
  win.addEventListener('focus', focusFirst);

  // Hiding the window takes its focus away, and on a busy machine that focus loss reaches the
  // page late, after the page hid its window, and sets off a close while the program shows the
  // menu again. So a showing, which the program tells the page of, ends any close still under
  // way, and a hide names the showing it is for: one that reaches the program after the next
  // showing hides nothing.
  let showing = 0;
  let hideTimer: number | undefined;
  const hideStep = () => {
    focusFirst();
    if (hideTimer !== undefined) return;
    root.classList.add('closing');
    hideTimer = win.setTimeout(() => {
      hideTimer = undefined;
      root.classList.remove('closing');
      quietly(() => host.hideWindow(showing));
    }, HIDE_DELAY_MS);
  };
  win.__twTrayShown = (shown) => {
    showing = shown;
    if (hideTimer !== undefined) win.clearTimeout(hideTimer);
    hideTimer = undefined;
    root.classList.remove('closing');
    focusFirst();
  };
  win.addEventListener('blur', hideStep);
  win.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hideStep();
  });

  quietly(() => host.hideWindow(showing));
}
