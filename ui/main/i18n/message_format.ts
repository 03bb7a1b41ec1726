// The page texts' placeholders. "{name}" stands for a value. "{n, plural, one {# file} other {#
// files}}" chooses the branch for the number n by the language's own plural rules
// (Intl.PluralRules), an exact "=0" first, "other" when nothing else fits; "#" in a branch is n.
// Anything else in braces is text as written.

export type Values = Record<string, string | number>;

type Part = string | { hash: true } | { name: string } | { name: string; raw: string; branches: Map<string, Part[]> };

const SIMPLE = /^\{([A-Za-z0-9_]+)\}/;
const PLURAL = /^\{([A-Za-z0-9_]+)\s*,\s*plural\s*,/;
const SELECTOR = /^\s*(=\d+|zero|one|two|few|many|other)\s*\{/;

// Reads a text from `at` up to its end, or, inside a branch, up to the brace that closes it.
function parse(text: string, at: number, inBranch: boolean): { parts: Part[]; end: number } | undefined {
  const parts: Part[] = [];
  let plain = '';
  const flush = () => {
    if (plain !== '') parts.push(plain);
    plain = '';
  };
  let i = at;
  while (i < text.length) {
    const c = text[i];
    if (c === '}' && inBranch) {
      flush();
      return { parts, end: i + 1 };
    }
    if (c === '#' && inBranch) {
      flush();
      parts.push({ hash: true });
      i += 1;
      continue;
    }
    if (c === '{') {
      const rest = text.slice(i);
      const simple = SIMPLE.exec(rest);
      if (simple) {
        flush();
        parts.push({ name: simple[1] });
        i += simple[0].length;
        continue;
      }
      const plural = PLURAL.exec(rest);
      const read = plural && readBranches(text, i + plural[0].length);
      if (plural && read) {
        flush();
        parts.push({ name: plural[1], raw: text.slice(i, read.end), branches: read.branches });
        i = read.end;
        continue;
      }
    }
    plain += c;
    i += 1;
  }
  if (inBranch) return undefined;
  flush();
  return { parts, end: i };
}

// The branches of a plural argument up to its closing brace; nothing when they are malformed or
// lack "other".
function readBranches(text: string, at: number): { branches: Map<string, Part[]>; end: number } | undefined {
  const branches = new Map<string, Part[]>();
  let i = at;
  for (;;) {
    const rest = text.slice(i);
    const close = /^\s*\}/.exec(rest);
    if (close) return branches.has('other') ? { branches, end: i + close[0].length } : undefined;
    const selector = SELECTOR.exec(rest);
    if (!selector) return undefined;
    const body = parse(text, i + selector[0].length, true);
    if (!body) return undefined;
    branches.set(selector[1], body.parts);
    i = body.end;
  }
}

function parts(text: string): Part[] {
  return parse(text, 0, false)?.parts ?? [text];
}

const rules = new Map<string, Intl.PluralRules>();

function pluralCategory(n: number, lang: string): string {
  let rule = rules.get(lang);
  if (!rule) {
    try {
      rule = new Intl.PluralRules(lang);
    } catch {
      rule = new Intl.PluralRules('en');
    }
    rules.set(lang, rule);
  }
  return rule.select(n);
}

function render(list: Part[], values: Values, lang: string, hash: string | undefined): string {
  let out = '';
  for (const part of list) {
    if (typeof part === 'string') out += part;
    else if ('hash' in part) out += hash ?? '#';
    else if (!Object.prototype.hasOwnProperty.call(values, part.name)) out += 'raw' in part ? part.raw : `{${part.name}}`;
    else if (!('branches' in part)) out += String(values[part.name]);
    else {
      const value = values[part.name];
      const n = typeof value === 'number' ? value : Number(value);
      const branch =
        (Number.isFinite(n) && part.branches.get(`=${n}`)) ||
        (Number.isFinite(n) && part.branches.get(pluralCategory(n, lang))) ||
        part.branches.get('other')!;
      out += render(branch, values, lang, String(value));
    }
  }
  return out;
}

// Fills a text's placeholders in one pass, so a value that itself looks like a placeholder (a
// task named "{err}") is never filled in turn. Unknown names stay as written.
export function formatMessage(text: string, values: Values | undefined, lang: string): string {
  if (!values) return text;
  return render(parts(text), values, lang, undefined);
}

// The names a text's placeholders take values by, each once, sorted.
export function messageArguments(text: string): string[] {
  const names = new Set<string>();
  const walk = (list: Part[]) => {
    for (const part of list) {
      if (typeof part === 'string' || 'hash' in part) continue;
      names.add(part.name);
      if ('branches' in part) for (const branch of part.branches.values()) walk(branch);
    }
  };
  walk(parts(text));
  return [...names].sort();
}

// The plural selectors a text uses, per argument: for checking that a language's texts choose
// only among the categories its rules give.
export function pluralSelectors(text: string): Map<string, string[]> {
  const found = new Map<string, string[]>();
  const walk = (list: Part[]) => {
    for (const part of list) {
      if (typeof part === 'string' || 'hash' in part || !('branches' in part)) continue;
      found.set(part.name, [...(found.get(part.name) ?? []), ...part.branches.keys()]);
      for (const branch of part.branches.values()) walk(branch);
    }
  };
  walk(parts(text));
  return found;
}
