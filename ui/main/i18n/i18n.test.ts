import { describe, expect, it, vi } from 'vitest';
import { flatten, placeholders } from './dictionary';
import { DICTIONARIES } from './index';
import { createLangStore, fill, LANGS, startLanguage, type LangStorage } from './lang_store';
import { pluralSelectors } from './message_format';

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

  it('hold the same 200 keys in every language', () => {
    expect(english.size).toBe(200);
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

describe('counts', () => {
  // [language, key, values, text]
  it.each([
    ['es', 'task.statFailed', { n: 1 }, '1 fallido hoy'],
    ['es', 'task.statFailed', { n: 0 }, '0 fallidos hoy'],
    ['es', 'task.statFailed', { n: 3 }, '3 fallidos hoy'],
    ['es', 'task.statDone', { n: 1 }, '1 hecho hoy'],
    ['es', 'task.runNowMixed', { name: 'a', ok: 1, failed: 2 }, 'Tarea «a»: 1 correcto, 2 con error'],
    ['es', 'migrate.report', { ok: 1, skipped: 2, list: 'x' }, 'Migración terminada: 1 migrada, 2 omitidas:\nx'],
    ['en', 'task.runNowDone', { name: 'a', n: 1 }, 'Task "a": processed 1 file'],
    ['en', 'task.runNowDone', { name: 'a', n: 2 }, 'Task "a": processed 2 files'],
    ['en', 'migrate.ok', { count: 1 }, 'Migrated 1 legacy task to script tasks'],
    ['de', 'task.runNowDone', { name: 'a', n: 1 }, 'Aufgabe „a“: 1 Datei verarbeitet'],
    ['de', 'task.runNowDone', { name: 'a', n: 5 }, 'Aufgabe „a“: 5 Dateien verarbeitet'],
    ['zh', 'task.runNowDone', { name: 'a', n: 1 }, '任务「a」已处理 1 个文件'],
  ] as const)('%s %s with %o reads %s', (lang, key, values, text) => {
    const store = createLangStore(DICTIONARIES, undefined);
    store.setLang(lang);
    expect(store.t(key, values)).toBe(text);
  });

  it('are never written with both forms in one, as "file(s)"', () => {
    for (const code of LANGS)
      for (const [key, text] of flatten(DICTIONARIES[code]))
        expect(/\((s|n|en|e|es|as|os|a|o)\)/.test(text), `${code} ${key}: ${text}`).toBe(false);
  });

  it('choose only among the forms each language has, "other" always among them', () => {
    for (const code of LANGS) {
      const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories as string[];
      for (const [key, text] of flatten(DICTIONARIES[code]))
        for (const [name, selectors] of pluralSelectors(text)) {
          expect(selectors, `${code} ${key} ${name}`).toContain('other');
          for (const selector of selectors)
            expect(selector.startsWith('=') || categories.includes(selector), `${code} ${key} ${name} ${selector}`).toBe(true);
        }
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
    expect(fill('{a} {n, plural, other {# x}}', { a: '{n, plural, other {#}}', n: 2 })).toBe('{n, plural, other {#}} 2 x');
  });

  // [text, values, language, filled]
  it.each([
    ['{n, plural, =0 {none} one {# file} other {# files}}', { n: 0 }, 'en', 'none'],
    ['{n, plural, =0 {none} one {# file} other {# files}}', { n: 1 }, 'en', '1 file'],
    ['{n, plural, one {# file of {who}} other {# files of {who}}}', { n: 4, who: 'ada' }, 'en', '4 files of ada'],
    ['{n, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}', { n: 3 }, 'pl', '3 pliki'],
    ['{n, plural, one {# Datei} other {# Dateien}}', { n: '1' }, 'de', '1 Datei'],
    ['{n, plural, one {# x} other {# xs}}', { n: 'many' }, 'en', 'many xs'],
    ['# stays {n} outside', { n: 2 }, 'en', '# stays 2 outside'],
    ['{n, plural, one {# x}}', { n: 1 }, 'en', '{n, plural, one {# x}}'],
    ['{n, plural, one {# x} other {# xs}', { n: 1 }, 'en', '{n, plural, one {# x} other {# xs}'],
    ['{n, plural, one {# x} other {# xs}}', { m: 1 }, 'en', '{n, plural, one {# x} other {# xs}}'],
  ] as const)('fills %s with %o in %s', (text, values, lang, filled) => {
    expect(fill(text, values, lang)).toBe(filled);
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
