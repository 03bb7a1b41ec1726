// Reads the failure texts out of the backend's C++ sources, for the tests that prove the page
// can show each of them in every language. Only tests import this: it reads files with Node.
import { readdirSync, readFileSync } from 'node:fs';

export interface CppText {
  file: string;
  line: number;
  // The text with "{}" where the backend fills in a value or a cause.
  template: string;
}

// The calls that make a failure text and which of their arguments hold it. A context call puts
// its text in front of the cause, so ": {}" follows it.
const SINKS: Record<string, { args: number[]; context?: boolean }> = {
  Error: { args: [0] },
  AiError: { args: [1] },
  HttpFailure: { args: [1, 2] },
  context: { args: [0], context: true },
  with_context: { args: [0], context: true },
  fail: { args: [0] },
  raise_host_error: { args: [1] },
  make_timeout_object: { args: [2] },
};

const HAN = /\p{Script=Han}/u;

// The code with comments blanked out (line breaks kept), strings and characters untouched.
function stripComments(code: string): string {
  let out = '';
  let i = 0;
  while (i < code.length) {
    const c = code[i];
    if (c === '"' || c === "'") {
      const end = literalEnd(code, i);
      out += code.slice(i, end);
      i = end;
    } else if (code.startsWith('//', i)) {
      while (i < code.length && code[i] !== '\n') i += 1;
    } else if (code.startsWith('/*', i)) {
      const end = code.indexOf('*/', i + 2);
      const stop = end < 0 ? code.length : end + 2;
      out += code.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}

// Index just past the string or character literal that starts at `start`.
function literalEnd(code: string, start: number): number {
  const quote = code[start];
  let i = start + 1;
  while (i < code.length && code[i] !== quote) i += code[i] === '\\' ? 2 : 1;
  return i + 1;
}

// Index of the bracket that closes the one opened just before `start`.
function closingParen(code: string, start: number): number {
  let depth = 1;
  let i = start;
  while (i < code.length) {
    const c = code[i];
    if (c === '"' || c === "'") {
      i = literalEnd(code, i);
      continue;
    }
    if (c === '(' || c === '[' || c === '{') depth += 1;
    if (c === ')' || c === ']' || c === '}') {
      depth -= 1;
      if (depth === 0) return i;
    }
    i += 1;
  }
  return code.length;
}

// Splits an expression at every top-level `separator` character.
function splitTopLevel(expression: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let from = 0;
  let i = 0;
  while (i < expression.length) {
    const c = expression[i];
    if (c === '"' || c === "'") {
      i = literalEnd(expression, i);
      continue;
    }
    if (c === '(' || c === '[' || c === '{') depth += 1;
    if (c === ')' || c === ']' || c === '}') depth -= 1;
    if (depth === 0 && c === separator) {
      parts.push(expression.slice(from, i));
      from = i + 1;
    }
    i += 1;
  }
  parts.push(expression.slice(from));
  return parts.map((part) => part.trim());
}

const ESCAPES: Record<string, string> = { n: '\n', t: '\t', '"': '"', "'": "'", '\\': '\\' };

// The text of one or more adjacent string literals, or undefined when `operand` is none.
function literalText(operand: string): string | undefined {
  const literals = operand.match(/^(\s*"(?:[^"\\]|\\.)*"\s*)+$/s);
  if (!literals) return undefined;
  let text = '';
  for (const [, body] of operand.matchAll(/"((?:[^"\\]|\\.)*)"/gs)) {
    text += body.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_whole, escape: string) =>
      escape.startsWith('x') ? String.fromCharCode(parseInt(escape.slice(1), 16)) : (ESCAPES[escape] ?? escape),
    );
  }
  return text;
}

// `std::string(x)` and the like as `x`, when the call spans the whole operand.
function unwrap(operand: string): string {
  const call = operand.match(/^(?:std::string(?:_view)?|std::move)\(/);
  if (!call || closingParen(operand, call[0].length) !== operand.length - 1) return operand;
  return unwrap(operand.slice(call[0].length, -1).trim());
}

// An expression that builds a text, with "{}" for every part that is not a known literal.
function expressionTemplate(expression: string, constants: Map<string, string>): string {
  const operand = unwrap(expression.trim());
  const format = operand.match(/^fmt::format\((.*)\)$/s);
  if (format) {
    const text = literalText(splitTopLevel(format[1], ',')[0]);
    if (text === undefined) return '{}';
    return text.replace(/\{[^{}]*\}/g, '{}').replace(/\{\{/g, '{').replace(/\}\}/g, '}');
  }
  const pieces = splitTopLevel(operand, '+').map((part) => {
    const inner = unwrap(part);
    return literalText(inner) ?? constants.get(inner) ?? '{}';
  });
  return pieces.join('').replace(/(\{\})+/g, '{}');
}

// Whether a template says anything beyond its values.
function hasWords(template: string): boolean {
  return /\p{L}{2,}/u.test(template.replace(/\{\}/g, ''));
}

function lineOf(code: string, index: number): number {
  return code.slice(0, index).split('\n').length;
}

function constantsOf(code: string, into: Map<string, string>) {
  for (const match of code.matchAll(/\b(k[A-Z]\w*)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/gs)) {
    const text = literalText(match[2]);
    if (text !== undefined) into.set(match[1], text);
  }
}

// The failure texts of one file's code; `constants` holds the named texts of every file read.
export function failureTextsOf(file: string, source: string, constants = new Map<string, string>()): CppText[] {
  const code = stripComments(source);
  constantsOf(code, constants);
  return textsOf(file, code, constants);
}

function textsOf(file: string, code: string, constants: Map<string, string>): CppText[] {
  const found: CppText[] = [];
  const add = (index: number, template: string) => {
    if (hasWords(template)) found.push({ file, line: lineOf(code, index), template });
  };
  for (const match of code.matchAll(/\b([A-Za-z_]\w*)\s*\(/g)) {
    const sink = SINKS[match[1]];
    if (!sink) continue;
    const open = match.index! + match[0].length;
    const args = splitTopLevel(code.slice(open, closingParen(code, open)), ',');
    for (const at of sink.args) {
      if (args[at] === undefined) continue;
      const template = expressionTemplate(args[at], constants);
      add(match.index!, sink.context ? `${template}: {}` : template);
    }
  }
  // Helpers that build a Chinese text for a caller to throw.
  for (const match of code.matchAll(/\breturn\s+([^;]*);/g)) {
    if (!HAN.test(match[1])) continue;
    if (/^\s*[A-Za-z_]\w*\s*\(/.test(match[1]) && SINKS[match[1].trim().split(/\s*\(/)[0]]) continue;
    add(match.index!, expressionTemplate(match[1], constants));
  }
  return found;
}

// Every failure text of the given source files and folders (paths from the repository root).
export function cppFailureTexts(paths: string[]): CppText[] {
  const root = new URL('../../../', import.meta.url);
  const files: string[] = [];
  for (const path of paths) {
    if (path.endsWith('/')) {
      for (const name of readdirSync(new URL(path, root)).sort()) {
        if (/\.(cpp|hpp)$/.test(name)) files.push(path + name);
      }
    } else {
      files.push(path);
    }
  }
  const sources = files.map((file) => [file, stripComments(readFileSync(new URL(file, root), 'utf8'))] as const);
  const constants = new Map<string, string>();
  for (const [, code] of sources) constantsOf(code, constants);
  return sources.flatMap(([file, code]) => textsOf(file, code, constants));
}
