// The theme preference shared by both pages: "system" follows the desktop's colour scheme.
export type ThemePref = 'system' | 'light' | 'dark';

export const THEME_STORAGE_KEY = 'tidewell.theme';

export function isThemePref(value: unknown): value is ThemePref {
  return value === 'system' || value === 'light' || value === 'dark';
}

type ThemeStorage = Pick<Storage, 'getItem' | 'setItem'>;

export function readThemePref(storage: Pick<Storage, 'getItem'> | undefined, key = THEME_STORAGE_KEY): ThemePref {
  try {
    const stored = storage?.getItem(key);
    return isThemePref(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

// Dark is the default look; only the class "light" switches.
export function applyTheme(root: HTMLElement, light: boolean): void {
  root.classList.toggle('light', light);
  root.style.colorScheme = light ? 'light' : 'dark';
}

export interface ThemeStore {
  getPref(): ThemePref;
  setPref(pref: ThemePref): void;
  subscribe(listener: () => void): () => void;
  isDark(): boolean;
  apply(): void;
  // Applies the preference and follows the system scheme; returns the function that stops.
  init(): () => void;
}

function localStore(): ThemeStorage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

function systemQuery(): MediaQueryList | undefined {
  try {
    return typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : undefined;
  } catch {
    return undefined;
  }
}

export function createThemeStore(
  storageKey = THEME_STORAGE_KEY,
  root: HTMLElement = document.documentElement,
  storage: ThemeStorage | undefined = localStore(),
): ThemeStore {
  let pref = readThemePref(storage, storageKey);
  const listeners = new Set<() => void>();
  let stop: (() => void) | undefined;
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  const store: ThemeStore = {
    getPref: () => pref,
    setPref(next) {
      if (!isThemePref(next)) return;
      pref = next;
      notify();
      try {
        storage?.setItem(storageKey, next);
      } catch {
        // The choice still holds for this run.
      }
      store.apply();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    isDark() {
      if (pref !== 'system') return pref === 'dark';
      // Without the media query the system counts as dark.
      const query = systemQuery();
      return query ? query.matches : true;
    },
    apply: () => applyTheme(root, !store.isDark()),
    init() {
      store.apply();
      if (stop) return stop;
      const query = systemQuery();
      const onChange = () => {
        if (pref !== 'system') return;
        store.apply();
        notify();
      };
      query?.addEventListener?.('change', onChange);
      let stopped = false;
      stop = () => {
        if (stopped) return;
        stopped = true;
        query?.removeEventListener?.('change', onChange);
      };
      return stop;
    },
  };
  return store;
}
