// How the history table writes times, sizes and savings.
import type { Lang } from '../i18n';

// The text after the last slash or backslash.
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function kb(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)} KB`;
}

// A smaller result reads as a negative change: 2000 → 1000 bytes gives "-50%".
export function saving(orig: number, result: number): string {
  if (orig === 0) return '—';
  const p = Math.round(((orig - result) / orig) * 100);
  if (p > 0) return `-${p}%`;
  if (p < 0) return `+${-p}%`;
  return '0%';
}

// A failed file has no result, so nothing was saved: its row shows no percentage.
export function rowSaving(row: { status: string; orig_bytes: number; result_bytes: number }): string {
  return row.status === 'fail' ? '' : saving(row.orig_bytes, row.result_bytes);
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
