import { messageArguments } from './message_format';

// A page dictionary: group -> key -> text, where a group may nest a sub-group ("hist.th").
export interface Dictionary {
  [key: string]: string | Dictionary;
}

// Flattens a dictionary into dotted keys ("hist.th.time").
export function flatten(dict: Dictionary, prefix = '', into = new Map<string, string>()): Map<string, string> {
  for (const [key, value] of Object.entries(dict)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') into.set(path, value);
    else flatten(value, path, into);
  }
  return into;
}

// The placeholder names a text holds, each once, sorted: "{err}" gives "err", and
// "{n, plural, one {# file} other {# files}}" gives "n".
export function placeholders(text: string): string[] {
  return messageArguments(text);
}
