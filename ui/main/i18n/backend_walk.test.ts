// Every failure text in the backend's sources reaches the page in each of its languages. The
// texts are read from the C++ code itself, so a new text without a row fails here.
import { describe, expect, it } from 'vitest';
import { CONTENT_SEPARATOR, classifyGenerateFailure } from '../editor/generate_failure';
import { BACKEND_ROWS } from './backend_rows';
import { translateBackendMessage, uncoveredParts } from './backend_text';
import { cppFailureTexts, failureTextsOf } from './cpp_texts';
import { LANGS } from './lang_store';

// The plan and save checks, the sandbox, the task store with the name checks, the migration of
// older tasks, the AI service, the page commands and the desktop program's own settings.
const SOURCES = ['core/script/', 'core/store/', 'core/engine/attempt/save_target.cpp', 'core/legacy/', 'app/ai/', 'app/commands/', 'app/session/'];

// Files of those folders whose texts are not failures: the dry-run lines and the template
// labels have tables of their own. The pattern matcher raises Lua's own texts, word for word,
// and Lua's texts are shown as Lua writes them.
const NOT_FAILURES = new Set([
  'app/commands/plan_lines.cpp',
  'app/commands/task_templates.cpp',
  'core/script/lua_pattern.cpp',
]);

// Faults in the shape of a call the page itself makes: they tell the program's developer what
// the page got wrong, and are shown as written.
function describesPageCall(file: string, template: string): boolean {
  return (
    file === 'app/commands/dispatcher.cpp' ||
    /struct AiSettings/.test(template) ||
    (file === 'app/session/session_commands.cpp' && /^(invalid |The desktop settings are not kept here)/.test(template))
  );
}

const HAN = /\p{Script=Han}/u;
const KANA = /[\p{Script=Hiragana}\p{Script=Katakana}]/u;
const TOKEN = /‹\d+›/g;

// The template with each "{}" filled by a value no row can take for a text of its own.
function sample(template: string): string {
  let n = 0;
  return template.replace(/\{\}/g, () => `‹${++n}›`);
}

const texts = cppFailureTexts(SOURCES).filter(
  (text) => !NOT_FAILURES.has(text.file) && !describesPageCall(text.file, text.template),
);

describe('backend failure texts in the sources', () => {
  it('are found in every place a failure text is made', () => {
    const found = new Set(texts.map((text) => text.template));
    for (const template of [
      '操作 #{} 缺少字段 {}',
      '脚本校验失败: {}',
      '试跑失败: {}',
      '脚本缺少全局函数 on_file',
      'Script execution timed out (time limit exceeded)',
      'runtime error: {}',
      '任务名含非法字符 "{}": {}',
      'task.toml 序列化失败: {}',
      'save.dir must not contain "..": "{}"',
      'AI 请求失败:{}(根因: {})',
      'error sending request for url ({})',
      '生成内容未通过校验: {}\n---生成内容---\n{}',
    ]) {
      expect(found, template).toContain(template);
    }
  });

  // The page takes this one apart itself before anything is translated.
  const [split, plain] = [texts.filter((t) => t.template.includes(CONTENT_SEPARATOR)), texts.filter((t) => !t.template.includes(CONTENT_SEPARATOR))];

  it.each(split.map((text) => [`${text.file}:${text.line}`, text.template]))('%s is taken apart by the AI panel', (_where, template) => {
    expect(classifyGenerateFailure(sample(template)).kind).toBe('invalid');
  });

  it.each(plain.map((text) => [`${text.file}:${text.line}`, text.template]))('%s: %j has a row in every language', (_where, template) => {
    const text = sample(template);
    // Everything but the values is covered by rows, down to the innermost cause.
    const left = uncoveredParts(text).map((part) => part.replace(TOKEN, ''));
    expect(left.filter((part) => /\p{L}/u.test(part))).toEqual([]);

    const shown = Object.fromEntries(LANGS.map((lang) => [lang, translateBackendMessage(text, lang)]));
    for (const lang of LANGS) {
      for (const token of text.match(TOKEN) ?? []) expect(shown[lang], `${lang} keeps ${token}`).toContain(token);
    }
    for (const lang of ['en', 'de', 'es'] as const) expect(shown[lang], lang).not.toMatch(HAN);
    expect(shown.ja).toMatch(KANA);
    expect(shown.zh).toMatch(HAN);
    // The backend's own Chinese reaches a Chinese page as it was written.
    for (const run of template.match(/[^\x00-\x7f]+/g) ?? []) expect(shown.zh).toContain(run);
    expect(new Set(Object.values(shown)).size, JSON.stringify(shown)).toBe(LANGS.length);
  });
});

describe('the rows', () => {
  const references = (text: string) => [...new Set(text.match(/\$\d/g) ?? [])].sort();

  it.each(BACKEND_ROWS.map((row) => [row.pattern.source, row]))('%s has its own text in every language', (_source, row) => {
    const english = references(row.texts.en);
    for (const lang of ['de', 'ja', 'es'] as const) expect(references(row.texts[lang]), lang).toEqual(english);
    // The Chinese text may keep a part of the backend's text that the others drop.
    expect(references(row.texts.zh)).toEqual(expect.arrayContaining(english));
    for (const lang of ['en', 'de', 'es'] as const) expect(row.texts[lang], lang).not.toMatch(HAN);
    expect(row.texts.ja).toMatch(KANA);
    expect(row.texts.zh).toMatch(HAN);
    expect(new Set(Object.values(row.texts)).size).toBe(LANGS.length);
    for (const group of row.nested ?? []) expect(english).toContain(`$${group}`);
  });
});

describe('reading failure texts out of C++', () => {
  const CODE = String.raw`
    constexpr std::string_view kMissing = "找不到" "了";
    std::string helper(const std::string& a) {
      return "帮助:" + a + "(完)";  // a text a caller throws
    }
    void f() {
      // throw Error("注释里的文本");
      throw Error(fmt::format("操作 #{} 缺少字段 {:>4}", n, key));
      throw Error(std::string(kMissing));
      throw e.context("Failed to open " + path_to_text(p));
      with_context("写入失败", [&] { write(); });
      throw AiError("ai.key", "AI " + status + " 错误");
      throw HttpFailure(Stage::read, "reading: " + cause, cause, status);
      throw Error(std::string("a, b") + describe(x) + "\"quoted\"");
      throw Error(e.message());
    }`;

  it('takes the texts of failures and of helpers that build Chinese texts, with "{}" for each value', () => {
    expect(failureTextsOf('x.cpp', CODE).map((text) => text.template)).toEqual([
      '操作 #{} 缺少字段 {}',
      '找不到了',
      'Failed to open {}: {}',
      '写入失败: {}',
      'AI {} 错误',
      'reading: {}',
      'a, b{}"quoted"',
      '帮助:{}(完)',
    ]);
  });
});
