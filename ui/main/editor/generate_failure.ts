// What a failed generation means to the AI panel. The backend answers with one text; two of its
// forms are recognised by fixed markers.

// The start of the backend's text when no API key is configured.
export const MISSING_KEY_MARK = '请先在设置中配置';
// The line that parts the validation error from the generated script.
export const CONTENT_SEPARATOR = '\n---生成内容---\n';
const INVALID_PREFIX = '生成内容未通过校验: ';

export type GenerateFailure =
  | { kind: 'missingKey' }
  | { kind: 'invalid'; error: string; generated: string }
  | { kind: 'other'; text: string };

export function classifyGenerateFailure(text: string): GenerateFailure {
  if (text.includes(MISSING_KEY_MARK)) return { kind: 'missingKey' };
  const at = text.indexOf(CONTENT_SEPARATOR);
  if (at >= 0) {
    let error = text.slice(0, at);
    if (error.startsWith(INVALID_PREFIX)) error = error.slice(INVALID_PREFIX.length);
    return { kind: 'invalid', error, generated: text.slice(at + CONTENT_SEPARATOR.length) };
  }
  return { kind: 'other', text };
}
