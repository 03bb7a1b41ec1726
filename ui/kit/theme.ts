// The theme preference shared by both pages: "system" follows the desktop's colour scheme.
export type ThemePref = 'system' | 'light' | 'dark';

export const THEME_STORAGE_KEY = 'tidewell.theme';

export function isThemePref(value: unknown): value is ThemePref {
  return value === 'system' || value === 'light' || value === 'dark';
}

export function readThemePref(storage: Pick<Storage, 'getItem'> | undefined): ThemePref {
  try {
    const stored = storage?.getItem(THEME_STORAGE_KEY);
    return isThemePref(stored) ? stored : 'system';
  } catch {
    return 'system';
  }
}

// Dark is the default look; only the class "light" switches.
export function applyTheme(root: HTMLElement, pref: ThemePref, systemDark: boolean): void {
  const light = pref === 'light' || (pref === 'system' && !systemDark);
  root.classList.toggle('light', light);
  root.style.colorScheme = light ? 'light' : 'dark';
}

export interface ThemeStore {
  get(): ThemePref;
  set(pref: ThemePref): void;
  dispose(): void;
}

function localStore(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

// Applies the stored preference at once and keeps following the system while it is "system".
export function startTheme(root: HTMLElement = document.documentElement, storage = localStore()): ThemeStore {
  const query = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : undefined;
  let pref = readThemePref(storage);
  const apply = () => applyTheme(root, pref, query ? query.matches : true);
  apply();
  const onChange = () => apply();
  query?.addEventListener?.('change', onChange);
  return {
    get: () => pref,
    set(next) {
      if (!isThemePref(next)) return;
      pref = next;
      apply();
      try {
        storage?.setItem(THEME_STORAGE_KEY, next);
      } catch {
        // The choice still holds for this run.
      }
    },
    dispose: () => query?.removeEventListener?.('change', onChange),
  };
}
