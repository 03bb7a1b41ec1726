import { describe, expect, it } from 'vitest';
import { translateBackendMessage, translateDryRunLine } from './backend_text';
import { categoriesOf, categoryLabel, templateTexts, type TemplateInfo } from './templates';

describe('backend messages', () => {
  it.each([
    ['任务目录已存在: /data/tasks/pics', 'Task directory already exists: /data/tasks/pics'],
    ['任务名含非法字符 "/": a/b', 'Task name contains illegal character "/": a/b'],
    ['任务名不能是 ".."', 'Task name cannot be ".."'],
    ['任务名不能为空', 'Task name cannot be empty'],
    ['任务不存在: 照片 1', 'Task not found: 照片 1'],
    ['输入目录与输出目录不能为空', 'Watch and output directories are required'],
    ['读取 script.lua 失败: No such file or directory (os error 2)', 'Failed to read the task script: No such file or directory (os error 2)'],
    ['脚本校验失败: [string "script.lua"]:3: syntax error\nnear "end"\n', 'Script validation failed: [string "script.lua"]:3: syntax error\nnear "end"\n'],
    ['监控目录暂无样例文件，先放一个图片再试跑', 'No sample file in the watch directory yet — drop an image in first, then dry run'],
    ['试跑失败: line one\nline two', 'Dry run failed: line one\nline two'],
    [
      '试跑失败: on_file 返回值非法：操作表含 340000 个操作，最多 64 个',
      'Dry run failed: Invalid on_file return value: the plan has 340000 operations, at most 64 are allowed',
    ],
    ['on_file 返回值非法：操作表含 65 个操作，最多 64 个', 'Invalid on_file return value: the plan has 65 operations, at most 64 are allowed'],
    ['未知模板 id: nope（用 kestrane task templates 查看全部）', 'Unknown template id: nope'],
    ['未知模板 id: nope', 'Unknown template id: nope'],
    ['引擎已由 kestrane watch 运行', 'The engine is already running outside this app'],
    ['请先在设置中配置 API 密钥', 'Please configure the API key in Settings first'],
    ['写入 script.lua 失败: Read-only file system (os error 30)', 'Failed to write the task script: Read-only file system (os error 30)'],
    ['删除任务目录失败: Permission denied (os error 13)', 'Failed to delete the task directory: Permission denied (os error 13)'],
    ['引擎启动失败: database is locked', 'Failed to start the engine: database is locked'],
    ['未配置 API Key(设置 → AI)', 'No API key configured (Settings → AI)'],
    ['AI 请求失败:error sending request(根因: connection refused)', 'AI request failed: error sending request (root cause: connection refused)'],
    ['AI 服务错误 HTTP 401 Unauthorized bad key', 'AI service error: HTTP 401 Unauthorized bad key'],
    ['AI 响应非 JSON(HTTP 200 OK),请检查 API 地址与协议设置;响应开头:', 'The AI response is not JSON (HTTP 200 OK) — check the API base and protocol; the response begins: '],
  ])('%s', (backend, english) => {
    expect(translateBackendMessage(backend, 'en')).toBe(english);
    expect(translateBackendMessage(backend, 'de')).toBe(english);
    expect(translateBackendMessage(backend, 'zh')).toBe(backend);
  });

  // A folder refused for being relative names its field in each page language.
  it.each([
    [
      '输入目录必须是绝对路径或以 ~/ 开头: pics',
      {
        en: 'The watch directory must be an absolute path or start with ~/: pics',
        de: 'Der überwachte Ordner muss ein absoluter Pfad sein oder mit ~/ beginnen: pics',
        ja: '監視フォルダーは絶対パスか、~/ で始まるパスにしてください: pics',
        es: 'La carpeta vigilada debe ser una ruta absoluta o empezar por ~/: pics',
      },
    ],
    [
      '输出目录必须是绝对路径或以 ~/ 开头: ./web $1',
      {
        en: 'The output directory must be an absolute path or start with ~/: ./web $1',
        de: 'Der Ausgabeordner muss ein absoluter Pfad sein oder mit ~/ beginnen: ./web $1',
        ja: '出力フォルダーは絶対パスか、~/ で始まるパスにしてください: ./web $1',
        es: 'La carpeta de salida debe ser una ruta absoluta o empezar por ~/: ./web $1',
      },
    ],
  ])('%s', (backend, forms) => {
    for (const [lang, text] of Object.entries(forms)) expect(translateBackendMessage(backend, lang as 'en')).toBe(text);
    expect(translateBackendMessage(backend, 'zh')).toBe(backend);
  });

  it('applies only the first matching row and keeps what follows a partial match', () => {
    expect(translateBackendMessage('任务名不能为空 (trimmed)', 'en')).toBe('Task name cannot be empty (trimmed)');
    // The engine-running row matches the whole text only.
    expect(translateBackendMessage('引擎已由 kestrane watch 运行 x', 'en')).toBe('引擎已由 kestrane watch 运行 x');
    // A captured "$1" in the backend text is not expanded again.
    expect(translateBackendMessage('任务不存在: $1$&', 'ja')).toBe('Task not found: $1$&');
    // A dry run's cause goes through the rows as well; a "$1" in it stays as it is.
    expect(translateBackendMessage('试跑失败: 任务名不能为空 $1', 'en')).toBe('Dry run failed: Task name cannot be empty $1');
    expect(translateBackendMessage('试跑失败: x 任务名不能为空', 'en')).toBe('Dry run failed: x 任务名不能为空');
  });

  it('shows a text that no row matches unchanged', () => {
    expect(translateBackendMessage('磁盘已满', 'es')).toBe('磁盘已满');
    expect(translateBackendMessage('', 'en')).toBe('');
  });
});

describe('dry-run lines', () => {
  it.each([
    ['跳过（脚本返回空）', 'Skip (script returned nothing)'],
    ['convert: 转码为 webp，质量 80，体积上限 300KB', 'convert: transcode to webp, quality 80, size cap 300KB'],
    ['convert: 转码为 avif，质量 60，体积上限 不限', 'convert: transcode to avif, quality 60, size cap none'],
    ['save: 写入输出目录', 'save: write to output root'],
    ['save: 写入输出目录/2024/05', 'save: write to output/2024/05'],
    ['save: 写入输出目录，文件名前缀 thumb', 'save: write to output root, name prefix thumb'],
    ['save: 写入输出目录/2024，文件名前缀 thumb', 'save: write to output/2024, name prefix thumb'],
    ['scale: 等比缩放（最长边≤2000），只缩不放', 'scale: fit within (longest edge ≤2000), shrink only'],
    ['scale: 等比缩放（宽≤1200，高≤800），只缩不放', 'scale: fit within (width ≤1200, height ≤800), shrink only'],
    ['something else', 'something else'],
  ])('%s', (line, english) => {
    expect(translateDryRunLine(line, 'en')).toBe(english);
    expect(translateDryRunLine(line, 'zh')).toBe(line);
  });

  it('replaces only the first occurrence of each text', () => {
    expect(translateDryRunLine('convert: 转码为 webp，质量 80，质量 81', 'en')).toBe('convert: transcode to webp, quality 80，质量 81');
  });
});

describe('template texts', () => {
  const known: TemplateInfo = {
    id: 'webp-default',
    category: 'compress',
    category_name: '压缩转码',
    name: 'WebP 压缩 + 按月归档',
    description: '中文描述',
    use_cases: ['一'],
    tags: ['WebP', '压缩'],
  };
  const unknown: TemplateInfo = { ...known, id: 'x-new', category: 'future', category_name: '未来' };

  it('shows English texts for every language but Chinese, falling back to the backend', () => {
    expect(templateTexts(known, 'de').name).toBe('WebP compress + monthly archive');
    expect(templateTexts(known, 'de').tags).toEqual(['WebP', 'Compress', 'Monthly archive']);
    expect(templateTexts(known, 'zh')).toEqual({ name: known.name, description: known.description, use_cases: known.use_cases, tags: known.tags });
    expect(templateTexts(unknown, 'en').name).toBe(known.name);
  });

  it('labels categories in order of first occurrence', () => {
    const list = [known, unknown, { ...known, id: 'date-organize', category: 'organize', category_name: '归档整理' }, known];
    const categories = categoriesOf(list);
    expect(categories.map((c) => categoryLabel(c, 'es'))).toEqual(['Convert & compress', '未来', 'Organize']);
    expect(categories.map((c) => categoryLabel(c, 'zh'))).toEqual(['压缩转码', '未来', '归档整理']);
  });
});
