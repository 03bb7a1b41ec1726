// The backend speaks Chinese; these turn its messages and dry-run lines into English for every
// other page language.
import type { Lang } from './lang_store';

interface Row {
  pattern: RegExp;
  // The English form, for every language the row has no form of its own for.
  replacement: string;
  forms?: Partial<Record<Exclude<Lang, 'zh' | 'en'>, string>>;
  // The first group is a cause that the rows translate in turn, as "$1" of the replacement.
  cause?: boolean;
}

// Tried in order; the first match rewrites the matched part and the rest of the text stays.
// "s" rows let a cause of several lines be captured whole.
export const ERROR_ROWS: readonly Row[] = [
  { pattern: /^任务目录已存在: (.*)$/s, replacement: 'Task directory already exists: $1' },
  { pattern: /^任务名含非法字符 "(.*)": (.*)$/s, replacement: 'Task name contains illegal character "$1": $2' },
  { pattern: /^任务名不能是 "(.*)"/, replacement: 'Task name cannot be "$1"' },
  { pattern: /^任务名不能为空/, replacement: 'Task name cannot be empty' },
  { pattern: /^任务不存在: (.*)$/s, replacement: 'Task not found: $1' },
  { pattern: /^输入目录与输出目录不能为空/, replacement: 'Watch and output directories are required' },
  {
    pattern: /^输入目录必须是绝对路径或以 ~\/ 开头: (.*)$/s,
    replacement: 'The watch directory must be an absolute path or start with ~/: $1',
    forms: {
      de: 'Der überwachte Ordner muss ein absoluter Pfad sein oder mit ~/ beginnen: $1',
      ja: '監視フォルダーは絶対パスか、~/ で始まるパスにしてください: $1',
      es: 'La carpeta vigilada debe ser una ruta absoluta o empezar por ~/: $1',
    },
  },
  {
    pattern: /^输出目录必须是绝对路径或以 ~\/ 开头: (.*)$/s,
    replacement: 'The output directory must be an absolute path or start with ~/: $1',
    forms: {
      de: 'Der Ausgabeordner muss ein absoluter Pfad sein oder mit ~/ beginnen: $1',
      ja: '出力フォルダーは絶対パスか、~/ で始まるパスにしてください: $1',
      es: 'La carpeta de salida debe ser una ruta absoluta o empezar por ~/: $1',
    },
  },
  { pattern: /^读取 script\.lua 失败: (.*)$/s, replacement: 'Failed to read the task script: $1' },
  { pattern: /^脚本校验失败: (.*)$/s, replacement: 'Script validation failed: $1' },
  {
    pattern: /^监控目录暂无样例文件，先放一个图片再试跑/,
    replacement: 'No sample file in the watch directory yet — drop an image in first, then dry run',
  },
  { pattern: /^试跑失败: (.*)$/s, replacement: 'Dry run failed: $1', cause: true },
  {
    pattern: /^未知模板 id: (.*?)(?:（用 kestrane task templates 查看全部）)?$/s,
    replacement: 'Unknown template id: $1',
  },
  { pattern: /^引擎已由 kestrane watch 运行$/, replacement: 'The engine is already running outside this app' },
  { pattern: /^请先在设置中配置 API 密钥/, replacement: 'Please configure the API key in Settings first' },
  { pattern: /^写入 script\.lua 失败: (.*)$/s, replacement: 'Failed to write the task script: $1' },
  { pattern: /^删除任务目录失败/, replacement: 'Failed to delete the task directory' },
  // Beyond the table above: the engine start and the AI request failures.
  { pattern: /^引擎启动失败: (.*)$/s, replacement: 'Failed to start the engine: $1' },
  { pattern: /^未配置 API Key\(设置 → AI\)/, replacement: 'No API key configured (Settings → AI)' },
  { pattern: /^未配置模型名\(设置 → AI\)/, replacement: 'No model configured (Settings → AI)' },
  { pattern: /^HTTP 客户端初始化失败:(.*)$/s, replacement: 'Failed to set up the HTTP client: $1' },
  { pattern: /^AI 请求失败:(.*)\(根因: (.*)\)$/s, replacement: 'AI request failed: $1 (root cause: $2)' },
  { pattern: /^AI 响应读取失败\(HTTP (.*?)\):(.*)$/s, replacement: 'Failed to read the AI response (HTTP $1): $2' },
  {
    pattern: /^AI 响应非 JSON\(HTTP (.*?)\),请检查 API 地址与协议设置;响应开头:(.*)$/s,
    replacement: 'The AI response is not JSON (HTTP $1) — check the API base and protocol; the response begins: $2',
  },
  { pattern: /^AI 服务错误 HTTP (.*)$/s, replacement: 'AI service error: HTTP $1' },
  {
    pattern: /^响应缺少 choices\[0\]\.message\.content/,
    replacement: 'The response has no choices[0].message.content',
  },
  { pattern: /^AI 返回空内容/, replacement: 'The AI returned an empty reply' },
  // A script's answer, as the cause of a dry run's failure.
  {
    pattern: /^on_file 返回值非法：操作表含 (\d+) 个操作，最多 (\d+) 个$/,
    replacement: 'Invalid on_file return value: the plan has $1 operations, at most $2 are allowed',
  },
];

function translateMessage(text: string, lang: Exclude<Lang, 'zh'>): string {
  for (const row of ERROR_ROWS) {
    if (!row.pattern.test(text)) continue;
    const form = (lang === 'en' ? undefined : row.forms?.[lang]) ?? row.replacement;
    if (!row.cause) return text.replace(row.pattern, form);
    return text.replace(row.pattern, (_whole, cause: string) =>
      form.replace('$1', () => translateMessage(cause, lang)),
    );
  }
  return text;
}

export function translateBackendMessage(text: string, lang: Lang): string {
  if (lang === 'zh') return text;
  return translateMessage(text, lang);
}

// Plain replacements, each of its first occurrence, in this order: the longer save forms go
// before the bare one.
export const DRY_RUN_STEPS: ReadonlyArray<readonly [string, string]> = [
  ['跳过（脚本返回空）', 'Skip (script returned nothing)'],
  ['convert: 转码为 ', 'convert: transcode to '],
  ['save: 写入输出目录，文件名前缀 ', 'save: write to output root, name prefix '],
  ['save: 写入输出目录/', 'save: write to output/'],
  ['save: 写入输出目录', 'save: write to output root'],
  ['，质量 ', ', quality '],
  ['，体积上限 ', ', size cap '],
];

// Parts of the lines the steps above leave in Chinese: the name prefix behind a sub-folder,
// the absent size cap, and the scale line.
const DRY_RUN_EXTRA: ReadonlyArray<readonly [RegExp, string]> = [
  [/，文件名前缀 /, ', name prefix '],
  [/(, size cap )不限$/, '$1none'],
  [/^scale: 等比缩放（(.*)），只缩不放$/, 'scale: fit within ($1), shrink only'],
];

const SCALE_LIMITS: ReadonlyArray<readonly [RegExp, string]> = [
  [/最长边≤/, 'longest edge ≤'],
  [/宽≤/, 'width ≤'],
  [/高≤/, 'height ≤'],
];

function replaceFirst(text: string, from: string, to: string): string {
  const at = text.indexOf(from);
  return at < 0 ? text : text.slice(0, at) + to + text.slice(at + from.length);
}

export function translateDryRunLine(line: string, lang: Lang): string {
  if (lang === 'zh') return line;
  let out = line;
  for (const [from, to] of DRY_RUN_STEPS) out = replaceFirst(out, from, to);
  for (const [from, to] of DRY_RUN_EXTRA) out = out.replace(from, to);
  if (out.startsWith('scale: fit within (')) {
    out = out.replace(/\(([^)]*)\)/, (_whole, limits: string) => {
      let inner = limits.split('，').join(', ');
      for (const [from, to] of SCALE_LIMITS) inner = inner.replace(from, to);
      return `(${inner})`;
    });
  }
  return out;
}
