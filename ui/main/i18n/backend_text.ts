// The backend's texts in the page's language: failure texts through the rows of
// backend_rows.ts, dry-run lines through plain replacements.
import { BACKEND_ROWS, type BackendRow } from './backend_rows';
import type { Lang } from './lang_store';

// A cause inside a cause inside …: the backend's chains are a few levels deep; a text that nests
// deeper than this is shown as it is from there on.
const MAX_DEPTH = 16;

function fillRow(template: string, groups: string[]): string {
  return template.replace(/\$(\d)/g, (_whole, n: string) => groups[Number(n) - 1] ?? '');
}

// The error kept for a file whose two attempts both failed the same way names it twice; said once
// is enough. Rows written before the engine said it once carry both.
function sameFirstError(text: string): string | undefined {
  const marker = ' (first error: ';
  const half = (text.length - marker.length - 1) / 2;
  if (!Number.isInteger(half) || half < 0) return undefined;
  const first = text.slice(0, half);
  return text === `${first}${marker}${first})` ? first : undefined;
}

// Translates `text`; every part that no row covered (a nested group or a tail behind a match,
// or the whole text) is added to `uncovered` when given.
function translate(text: string, lang: Lang, depth: number, uncovered?: string[]): string {
  if (depth > MAX_DEPTH) {
    uncovered?.push(text);
    return text;
  }
  const once = sameFirstError(text);
  if (once !== undefined) return translate(once, lang, depth + 1, uncovered);
  for (const row of BACKEND_ROWS) {
    const match = row.pattern.exec(text);
    if (!match) continue;
    const groups = match.slice(1).map((group, index) => {
      if (group === undefined) return '';
      return row.nested?.includes(index + 1) ? translate(group, lang, depth + 1, uncovered) : group;
    });
    const tail = text.slice(match[0].length);
    if (tail !== '') uncovered?.push(tail);
    return fillRow(row.texts[lang], groups) + tail;
  }
  uncovered?.push(text);
  return text;
}

// The first row whose pattern matches rewrites the matched part in the page's language; what
// follows the match stays. Causes inside the match are translated the same way.
export function translateBackendMessage(text: string, lang: Lang): string {
  return translate(text, lang, 0);
}

// The parts of `text` that no row translates (values and causes of other programs included).
export function uncoveredParts(text: string): string[] {
  const uncovered: string[] = [];
  translate(text, 'en', 0, uncovered);
  return uncovered;
}

// The row that `text` starts with, if any.
export function backendRowOf(text: string): BackendRow | undefined {
  return BACKEND_ROWS.find((row) => row.pattern.test(text));
}

// A skipped entry of the migration report is a task's name and the reason in full-width
// parentheses; the reason is translated. The name may itself hold a parenthesis, so the reason
// is the first bracketed tail that a row recognises.
export function translateSkippedTask(entry: string, lang: Lang): string {
  if (!entry.endsWith('）')) return entry;
  for (let at = entry.indexOf('（'); at >= 0; at = entry.indexOf('（', at + 1)) {
    const reason = entry.slice(at + 1, -1);
    if (!backendRowOf(reason)) continue;
    const text = translate(reason, lang, 0);
    const name = entry.slice(0, at);
    return lang === 'zh' || lang === 'ja' ? `${name}（${text}）` : `${name} (${text})`;
  }
  return entry;
}

type Texts = Record<Exclude<Lang, 'zh'>, string>;

// Plain replacements, each of its first occurrence, in this order: the longer save forms go
// before the bare one.
export const DRY_RUN_STEPS: ReadonlyArray<readonly [string, Texts]> = [
  [
    '跳过（脚本返回空）',
    {
      en: 'Skip (script returned nothing)',
      de: 'Übersprungen (das Skript hat nichts zurückgegeben)',
      ja: 'スキップ（スクリプトは何も返しませんでした）',
      es: 'Omitido (el script no devolvió nada)',
    },
  ],
  [
    'convert: 转码为 ',
    { en: 'convert: transcode to ', de: 'convert: umwandeln in ', ja: 'convert: 変換先 ', es: 'convert: convertir a ' },
  ],
  [
    'save: 写入输出目录，文件名前缀 ',
    {
      en: 'save: write to output root, name prefix ',
      de: 'save: in den Ausgabeordner schreiben, Namenspräfix ',
      ja: 'save: 出力フォルダー直下に書き込み、ファイル名の接頭辞 ',
      es: 'save: escribir en la raíz de salida, prefijo de nombre ',
    },
  ],
  [
    'save: 写入输出目录/',
    { en: 'save: write to output/', de: 'save: schreiben nach Ausgabe/', ja: 'save: 書き込み先 出力/', es: 'save: escribir en salida/' },
  ],
  [
    'save: 写入输出目录',
    {
      en: 'save: write to output root',
      de: 'save: in den Ausgabeordner schreiben',
      ja: 'save: 出力フォルダー直下に書き込み',
      es: 'save: escribir en la raíz de salida',
    },
  ],
  ['，质量 ', { en: ', quality ', de: ', Qualität ', ja: '、品質 ', es: ', calidad ' }],
  ['，体积上限 ', { en: ', size cap ', de: ', Größengrenze ', ja: '、サイズ上限 ', es: ', límite de tamaño ' }],
];

// Parts of the lines the steps above leave in Chinese: the name prefix behind a sub-folder,
// the absent size cap, and the scale line with its limits.
const NAME_PREFIX: Texts = { en: ', name prefix ', de: ', Namenspräfix ', ja: '、ファイル名の接頭辞 ', es: ', prefijo de nombre ' };
const NO_CAP: Texts = { en: 'none', de: 'keine', ja: 'なし', es: 'ninguno' };
const SCALE_LINE: Texts = {
  en: 'scale: fit within ($1), shrink only',
  de: 'scale: proportional einpassen in ($1), nur verkleinern',
  ja: 'scale: 縦横比を保って（$1）に収める、縮小のみ',
  es: 'scale: ajustar proporcionalmente a ($1), solo reducir',
};
const SCALE_LIMITS: ReadonlyArray<readonly [string, Texts]> = [
  ['最长边≤', { en: 'longest edge ≤', de: 'längste Kante ≤', ja: '長辺≤', es: 'lado mayor ≤' }],
  ['宽≤', { en: 'width ≤', de: 'Breite ≤', ja: '幅≤', es: 'ancho ≤' }],
  ['高≤', { en: 'height ≤', de: 'Höhe ≤', ja: '高さ≤', es: 'alto ≤' }],
];
const LIMIT_SEPARATOR: Texts = { en: ', ', de: ', ', ja: '、', es: ', ' };

function replaceFirst(text: string, from: string, to: string): string {
  const at = text.indexOf(from);
  return at < 0 ? text : text.slice(0, at) + to + text.slice(at + from.length);
}

export function translateDryRunLine(line: string, lang: Lang): string {
  if (lang === 'zh') return line;
  let out = line;
  for (const [from, to] of DRY_RUN_STEPS) out = replaceFirst(out, from, to[lang]);
  out = replaceFirst(out, '，文件名前缀 ', NAME_PREFIX[lang]);
  const capped = DRY_RUN_STEPS[6][1][lang];
  if (out.endsWith(`${capped}不限`)) out = out.slice(0, -'不限'.length) + NO_CAP[lang];
  const scale = /^scale: 等比缩放（(.*)），只缩不放$/s.exec(out);
  if (scale) {
    let limits = scale[1].split('，').join(LIMIT_SEPARATOR[lang]);
    for (const [from, to] of SCALE_LIMITS) limits = replaceFirst(limits, from, to[lang]);
    out = SCALE_LINE[lang].replace('$1', () => limits);
  }
  return out;
}
