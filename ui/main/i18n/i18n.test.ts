import { describe, expect, it, vi } from 'vitest';
import { flatten, placeholders } from './dictionary';
import { DICTIONARIES } from './index';
import { createLangStore, fill, LANGS, startLanguage, type LangStorage } from './lang_store';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage: LangStorage = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
  return { data, storage };
}

const brokenStorage: LangStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

describe('dictionaries', () => {
  const english = flatten(DICTIONARIES.en);

  it('hold the same 184 keys in every language', () => {
    expect(english.size).toBe(184);
    for (const code of LANGS) {
      expect([...flatten(DICTIONARIES[code]).keys()].sort(), code).toEqual([...english.keys()].sort());
    }
  });

  it('give every key a text with the same placeholders as English', () => {
    for (const code of LANGS) {
      for (const [key, text] of flatten(DICTIONARIES[code])) {
        expect(text.trim(), `${code} ${key}`).not.toBe('');
        expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(english.get(key)!));
      }
    }
  });

  it('keep the exact English and Chinese texts, line breaks and quotes included', () => {
    const zh = flatten(DICTIONARIES.zh);
    expect(english.get('migrate.report')).toBe('Migration finished: {ok} migrated, {skipped} skipped:\n{list}');
    expect(zh.get('migrate.report')).toBe('迁移完成：成功 {ok} 个，跳过 {skipped} 个：\n{list}');
    expect(english.get('ai.invalidTitle')).toBe('Generated content failed validation:\n{err}\n');
    expect(english.get('tpl.created')).toBe(
      'Task "{name}" created from template "{tpl}". Click "Edit Script" to keep adjusting.',
    );
    expect(zh.get('hist.th.kbOut')).toBe('果KB');
    expect(english.get('upd.upToDate')).toBe("You're on the latest version.");
    expect(zh.get('set.protocolOpenai')).toBe('OpenAI 兼容(chat/completions)');
  });

  it('differ from English in the three translated languages', () => {
    for (const code of ['de', 'ja', 'es'] as const) {
      const map = flatten(DICTIONARIES[code]);
      const same = [...map].filter(([key, text]) => text === english.get(key)).map(([key]) => key);
      // Only names that read the same in every language may stay.
      expect(same.every((key) => /^(set\.(protocolAnthropic|version|appName|navGeneral)|hist\.th\.status)$/.test(key)), `${code}: ${same}`).toBe(true);
    }
  });
});

describe('text lookup', () => {
  const dictionaries = {
    en: { a: { one: 'One {x}', both: '{x} and {x}', only: 'English only' } },
    zh: { a: { one: '一 {x}' } },
    de: { a: {} },
    ja: { a: {} },
    es: { a: {} },
  };

  it('falls back from the language to English to the key itself', () => {
    const store = createLangStore(dictionaries, undefined);
    store.setLang('zh');
    expect(store.t('a.one', { x: 1 })).toBe('一 1');
    expect(store.t('a.only')).toBe('English only');
    expect(store.t('a.nowhere')).toBe('a.nowhere');
  });

  it('replaces every occurrence, keeps unknown placeholders and ignores unused values', () => {
    const store = createLangStore(dictionaries, undefined);
    expect(store.t('a.both', { x: 2.5, y: 'unused' })).toBe('2.5 and 2.5');
    expect(store.t('a.one')).toBe('One {x}');
    expect(store.t('a.one', { y: 3 })).toBe('One {x}');
  });

  it('fills in one pass, so a value that looks like a placeholder stays as it is', () => {
    expect(fill('Task "{name}": {err}', { name: '{err}', err: 'boom' })).toBe('Task "{err}": boom');
    expect(fill('{a}{b}', { a: '{b}', b: '$&' })).toBe('{b}$&');
  });

  it('reads the real dictionary', () => {
    const store = createLangStore(DICTIONARIES, undefined);
    expect(store.t('header.tasks', { enabled: 3, total: 5 })).toBe('Tasks 3/5');
    store.setLang('de');
    expect(store.t('header.tasks', { enabled: 3, total: 5 })).toBe('Aufgaben 3/5');
  });
});

describe('language store', () => {
  it('starts in English and takes a valid stored code only', () => {
    for (const [stored, expected] of [
      [undefined, 'en'],
      ['ja', 'ja'],
      ['fr', 'en'],
      ['EN', 'en'],
    ] as const) {
      const { storage } = memoryStorage(stored ? { 'tidewell.lang': stored } : {});
      const store = createLangStore(DICTIONARIES, storage);
      store.init();
      expect(store.getLang(), String(stored)).toBe(expected);
    }
  });

  it('ignores invalid codes, tells listeners, stores the choice and unsubscribes', () => {
    const { data, storage } = memoryStorage();
    const store = createLangStore(DICTIONARIES, storage);
    const heard: string[] = [];
    const off = store.subscribe(() => heard.push(store.getLang()));
    store.setLang('xx');
    store.setLang('es');
    off();
    store.setLang('de');
    expect(heard).toEqual(['es']);
    expect(store.getLang()).toBe('de');
    expect(data.get('tidewell.lang')).toBe('de');
  });

  it('keeps working when storage refuses every call', () => {
    const store = createLangStore(DICTIONARIES, brokenStorage);
    expect(store.init()).toBe(false);
    store.setLang('es');
    expect(store.getLang()).toBe('es');
  });

  it('asks the system only when nothing valid is stored, and never stores its answer', async () => {
    const { data, storage } = memoryStorage();
    const store = createLangStore(DICTIONARIES, storage);
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.getLang()));
    const system = vi.fn(async () => 'de');
    const started = startLanguage(store, system);
    expect(store.getLang()).toBe('en');
    await started;
    expect(seen).toEqual(['de']);
    expect(data.has('tidewell.lang')).toBe(false);
    expect(system).toHaveBeenCalledTimes(1);
  });

  it('lets a stored choice win without asking', async () => {
    const { storage } = memoryStorage({ 'tidewell.lang': 'ja' });
    const store = createLangStore(DICTIONARIES, storage);
    const system = vi.fn(async () => 'de');
    await startLanguage(store, system);
    expect(store.getLang()).toBe('ja');
    expect(system).not.toHaveBeenCalled();
  });

  it.each([
    ['a failing call', () => Promise.reject('no backend')],
    ['an answer that is no code', () => Promise.resolve('fr')],
    ['an answer of another type', () => Promise.resolve(null)],
  ])('stays English after %s', async (_what, system) => {
    const store = createLangStore(DICTIONARIES, memoryStorage().storage);
    await startLanguage(store, system);
    expect(store.getLang()).toBe('en');
  });
});
