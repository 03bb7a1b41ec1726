// How the history table writes times, sizes and savings.
import type { Lang, Values } from '../i18n';

// The text after the last slash or backslash.
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function kb(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

// How a result's size compares with its original's, in whole percent of the original (halves
// towards the smaller result): saved (0 for the same size), grew, or unknown for an empty
// original.
export type SizeChange = { kind: 'unknown' } | { kind: 'saved' | 'grew'; percent: number };

export function sizeChange(orig: number, result: number): SizeChange {
  if (orig === 0) return { kind: 'unknown' };
  const p = Math.round(((orig - result) / orig) * 100);
  return p < 0 ? { kind: 'grew', percent: -p } : { kind: 'saved', percent: Math.abs(p) };
}

// A smaller result reads as a negative change, "-50%" for 2000 → 1000 bytes; a larger one says
// so in words ("grew 50%"), which `t` gives in the page's language.
export function sizeChangeText(change: SizeChange, t: (key: string, values?: Values) => string): string {
  if (change.kind === 'unknown') return '—';
  if (change.kind === 'grew') return t('hist.grew', { p: change.percent });
  return change.percent > 0 ? `-${change.percent}%` : '0%';
}

// Only a real saving is shown in the colour of success.
export function isSaving(change: SizeChange): boolean {
  return change.kind === 'saved' && change.percent > 0;
}

const OFFSET = /[+-]\d\d:\d\d$/;

// The form each page language writes dates in.
const LOCALES: Record<Lang, string> = { zh: 'zh-CN', en: 'en-US', de: 'de-DE', ja: 'ja-JP', es: 'es-ES' };

// "2026-03-05 14:07:09+08:00" is read with its offset, a text without one as UTC; the moment is
// shown in local time with a 24-hour clock, in the page language's form. A text that gives no
// valid moment stays as written.
export function formatTime(ts: string, lang: Lang, timeZone?: string): string {
  if (ts === '') return '';
  let text = ts.replace(' ', 'T');
  if (!OFFSET.test(text)) text += 'Z';
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return ts;
  return new Intl.DateTimeFormat(LOCALES[lang] ?? 'en-US', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
    timeZone,
  }).format(moment);
}

// The limit sent for the row field: a number above 0 as it is, anything else as null (the
// backend's default).
export function limitArg(limit: number): number | null {
  return Number.isFinite(limit) && limit > 0 ? limit : null;
}
