// The page's one language store and the text lookup the views use.
import { de } from './de';
import { en } from './en';
import { es } from './es';
import { ja } from './ja';
import { createLangStore, type LangStorage, type Values } from './lang_store';
import { zh } from './zh';

export { LANGS, NATIVE_NAMES, isLang, type Lang, type Values } from './lang_store';

export const DICTIONARIES = { zh, en, de, ja, es };

function pageStorage(): LangStorage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export const langStore = createLangStore(DICTIONARIES, pageStorage());

export function t(key: string, values?: Values): string {
  return langStore.t(key, values);
}
