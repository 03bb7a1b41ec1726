import { render } from 'preact';
import { TrayMenu, type TrayMenuEntry } from '../kit/TrayMenu';
import { createThemeStore, THEME_STORAGE_KEY } from '../kit/theme';

export const MENU_WIDTH = 210;
// The fade-out runs 90 ms; the window hides just after it.
export const HIDE_DELAY_MS = 100;

const TEXTS = {
  en: { pause: 'Pause watching', resume: 'Resume watching', prefs: 'Preferences...', quit: 'Quit' },
  zh: { pause: '暂停监控', resume: '恢复监控', prefs: '首选项...', quit: '退出' },
};

export function trayEntries(paused: boolean, zh: boolean): TrayMenuEntry[] {
  const t = zh ? TEXTS.zh : TEXTS.en;
  return [
    { kind: 'item', action: 'pause', label: paused ? t.resume : t.pause },
    { kind: 'separator' },
    { kind: 'item', action: 'prefs', label: t.prefs },
    { kind: 'separator' },
    { kind: 'item', action: 'quit', label: t.quit },
  ];
}

export function startsChinese(language: string | undefined): boolean {
  return (language ?? '').toLowerCase().startsWith('zh');
}

// What the page needs of its surroundings; the entry point passes the real ones.
export interface TrayPageHost {
  window: Window & { __applyState?: (paused: boolean, zh: boolean) => void; __twTrayFit?: () => void };
  root: HTMLElement;
  language: string | undefined;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  hideWindow(): Promise<unknown>;
}

export function startTrayPage(host: TrayPageHost): void {
  const { window: win, root } = host;
  let paused = false;
  let zh = startsChinese(host.language);
  // A refused or unanswered call changes nothing here.
  const quietly = (call: () => Promise<unknown>) => {
    try {
      call().catch(() => undefined);
    } catch {
      // The transport itself was unavailable.
    }
  };

  // Read once at load; a choice made later in the main window shows at the next load.
  createThemeStore(THEME_STORAGE_KEY, win.document.documentElement).init();

  const draw = () =>
    render(
      <TrayMenu
        lang={zh ? 'zh' : 'en'}
        entries={trayEntries(paused, zh)}
        onSelect={(action) => quietly(() => host.invoke('tray_menu_action', { action }))}
      />,
      root,
    );
  draw();
  win.__applyState = (nextPaused, nextZh) => {
    paused = Boolean(nextPaused);
    zh = Boolean(nextZh);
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

  const hideStep = () => {
    root.classList.add('closing');
    win.setTimeout(() => {
      root.classList.remove('closing');
      quietly(() => host.hideWindow());
    }, HIDE_DELAY_MS);
  };
  win.addEventListener('blur', hideStep);
  win.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hideStep();
  });

  quietly(() => host.hideWindow());
}
