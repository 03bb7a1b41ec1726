import { describe, expect, it } from 'vitest';
import { classifyGenerateFailure } from './generate_failure';

describe('a failed generation', () => {
  it.each([
    ['the missing key', '请先在设置中配置 API 密钥', { kind: 'missingKey' }],
    // The key mark wins even where a separator follows.
    ['the key mark before a separator', 'x 请先在设置中配置\n---生成内容---\ny', { kind: 'missingKey' }],
    [
      'a script that failed validation',
      '生成内容未通过校验: 脚本校验失败: [string "script"]:1: syntax error\n---生成内容---\nfunction on_file(',
      { kind: 'invalid', error: '脚本校验失败: [string "script"]:1: syntax error', generated: 'function on_file(' },
    ],
    [
      'a separator without the usual head, split at its first occurrence',
      'bad\n---生成内容---\na\n---生成内容---\nb',
      { kind: 'invalid', error: 'bad', generated: 'a\n---生成内容---\nb' },
    ],
    ['a separator not on a line of its own', 'x ---生成内容--- y', { kind: 'other', text: 'x ---生成内容--- y' }],
    ['an HTTP failure', 'AI 服务错误 HTTP 401: nope', { kind: 'other', text: 'AI 服务错误 HTTP 401: nope' }],
  ])('%s', (_name, text, expected) => {
    expect(classifyGenerateFailure(text)).toEqual(expected);
  });
});
