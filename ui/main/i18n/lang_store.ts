// The page's language: the current code, its listeners, the stored choice and the text lookup.
import { flatten, type Dictionary } from './dictionary';
import { formatMessage, type Values } from './message_format';

export type { Values } from './message_format';

export const LANGS = ['zh', 'en', 'de', 'ja', 'es'] as const;
export type Lang = (typeof LANGS)[number];

export const NATIVE_NAMES: Record<Lang, string> = {
  zh: '中文',
  en: 'English',
  de: 'Deutsch',
  ja: '日本語',
  es: 'Español',
};

export const LANG_STORAGE_KEY = 'tidewell.lang';

export function isLang(value: unknown): value is Lang {
  return typeof value === 'string' && (LANGS as readonly string[]).includes(value);
}

// The part of Web Storage the store needs; every call may throw (storage disabled or full).
export interface LangStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// Fills a text's placeholders (message_format.ts) for the language `lang`, whose plural rules
// choose among a count's forms.
export function fill(text: string, values?: Values, lang: string = 'en'): string {
  return formatMessage(text, values, lang);
}

export interface LangStore {
  getLang(): Lang;
  setLang(code: string): void;
  subscribe(listener: () => void): () => void;
  // Takes a valid stored code; tells whether there was one.
  init(): boolean;
  t(key: string, values?: Values): string;
  // Forgets the stored choice (the system language is asked afresh at every start).
  forgetStored(): void;
}

export function createLangStore(dictionaries: Record<Lang, Dictionary>, storage: LangStorage | undefined): LangStore {
  const maps = Object.fromEntries(LANGS.map((code) => [code, flatten(dictionaries[code])])) as Record<
    Lang,
    Map<string, string>
  >;
  let current: Lang = 'en';
  const listeners = new Set<() => void>();

  return {
    getLang: () => current,
    setLang(code) {
      if (!isLang(code)) return;
      current = code;
      for (const listener of [...listeners]) listener();
      try {
        storage?.setItem(LANG_STORAGE_KEY, code);
      } catch {
        // A storage that refuses keeps the choice for this run only.
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    init() {
      let stored: string | null = null;
      try {
        stored = storage?.getItem(LANG_STORAGE_KEY) ?? null;
      } catch {
        stored = null;
      }
      if (!isLang(stored)) return false;
      current = stored;
      return true;
    },
    t(key, values) {
      const text = maps[current].get(key) ?? maps.en.get(key) ?? key;
      return fill(text, values, current);
    },
    forgetStored() {
      try {
        storage?.removeItem(LANG_STORAGE_KEY);
      } catch {
        // Nothing to undo.
      }
    },
  };
}

// Starts the store: a stored choice wins; otherwise the system language is asked once, without
// being awaited by the first render, and applied without being remembered.
export function startLanguage(store: LangStore, systemLang: () => Promise<unknown>): Promise<void> {
  if (store.init()) return Promise.resolve();
  return systemLang().then(
    (answer) => {
      if (!isLang(answer)) return;
      store.setLang(answer);
      store.forgetStored();
    },
    () => undefined,
  );
}
