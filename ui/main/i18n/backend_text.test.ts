import { describe, expect, it } from 'vitest';
import { translateBackendMessage, translateDryRunLine, translateSkippedTask } from './backend_text';
import { LANGS } from './lang_store';
import { categoriesOf, categoryLabel, templateTexts, type TemplateInfo } from './templates';

describe('backend messages', () => {
  // [backend text, English, German]; a Chinese page shows the backend's Chinese as written.
  it.each([
    ['任务目录已存在: /data/tasks/pics', 'Task directory already exists: /data/tasks/pics', 'Der Aufgabenordner existiert bereits: /data/tasks/pics'],
    ['任务名含非法字符 "/": a/b', 'Task name contains illegal character "/": a/b', 'Der Aufgabenname enthält das unzulässige Zeichen „/“: a/b'],
    ['任务名不能是 "." 或 ".."', 'Task name cannot be "." or ".."', 'Der Aufgabenname darf nicht „.“ oder „..“ sein'],
    ['任务名不能为空', 'Task name cannot be empty', 'Der Aufgabenname darf nicht leer sein'],
    ['任务不存在: 照片 1', 'Task not found: 照片 1', 'Aufgabe nicht gefunden: 照片 1'],
    ['输入目录与输出目录不能为空', 'Watch and output directories are required', 'Überwachter Ordner und Ausgabeordner sind erforderlich'],
    ['读取 script.lua 失败: No such file or directory (os error 2)', 'Failed to read the task script: No such file or directory (os error 2)', 'Das Skript der Aufgabe konnte nicht gelesen werden: No such file or directory (os error 2)'],
    ['脚本校验失败: [string "script.lua"]:3: syntax error\nnear "end"\n', 'Script validation failed: [string "script.lua"]:3: syntax error\nnear "end"\n', 'Skriptprüfung fehlgeschlagen: [string "script.lua"]:3: syntax error\nnear "end"\n'],
    ['监控目录暂无样例文件，先放一个图片再试跑', 'No sample file in the watch directory yet — drop an image in first, then dry run', 'Noch keine Beispieldatei im überwachten Ordner – legen Sie zuerst ein Bild hinein und starten Sie dann den Probelauf'],
    ['试跑失败: line one\nline two', 'Dry run failed: line one\nline two', 'Probelauf fehlgeschlagen: line one\nline two'],
    ['未知模板 id: nope（用 kestrane task templates 查看全部）', 'Unknown template id: nope', 'Unbekannte Vorlagen-ID: nope'],
    ['未知模板 id: nope', 'Unknown template id: nope', 'Unbekannte Vorlagen-ID: nope'],
    ['引擎已由 kestrane watch 运行', 'The engine is already running outside this app', 'Die Engine läuft bereits außerhalb dieser App'],
    ['请先在设置中配置 API 密钥', 'Please configure the API key in Settings first', 'Bitte richten Sie zuerst in den Einstellungen einen API-Schlüssel ein'],
    ['写入 script.lua 失败: Read-only file system (os error 30)', 'Failed to write the task script: Read-only file system (os error 30)', 'Das Skript der Aufgabe konnte nicht geschrieben werden: Read-only file system (os error 30)'],
    ['删除任务目录失败: Permission denied (os error 13)', 'Failed to delete the task directory: Permission denied (os error 13)', 'Der Aufgabenordner konnte nicht gelöscht werden: Permission denied (os error 13)'],
    ['引擎启动失败: database is locked', 'Failed to start the engine: database is locked', 'Die Engine konnte nicht gestartet werden: database is locked'],
    ['未配置 API Key(设置 → AI)', 'No API key configured (Settings → AI)', 'Kein API-Schlüssel eingerichtet (Einstellungen → KI)'],
    ['AI 请求失败:error sending request(根因: connection refused)', 'AI request failed: error sending request (root cause: connection refused)', 'KI-Anfrage fehlgeschlagen: error sending request (Ursache: connection refused)'],
    ['AI 服务错误 HTTP 401 Unauthorized bad key', 'AI service error: HTTP 401 Unauthorized bad key', 'Fehler des KI-Dienstes: HTTP 401 Unauthorized bad key'],
    ['AI 响应非 JSON(HTTP 200 OK),请检查 API 地址与协议设置;响应开头:', 'The AI response is not JSON (HTTP 200 OK) — check the API base and protocol; the response begins: ', 'Die Antwort der KI ist kein JSON (HTTP 200 OK) – prüfen Sie API-Adresse und Protokoll; die Antwort beginnt mit: '],
  ])('%s', (backend, english, german) => {
    expect(translateBackendMessage(backend, 'en')).toBe(english);
    expect(translateBackendMessage(backend, 'de')).toBe(german);
    expect(translateBackendMessage(backend, 'zh')).toBe(backend);
  });

  // A text inside a text is translated as well, down to the innermost cause; a cause that
  // comes from elsewhere (Lua, the system) stays as it is.
  it.each([
    {
      backend: '试跑失败: 操作 #1 缺少字段 op',
      en: 'Dry run failed: Operation #1 is missing the field op',
      de: 'Probelauf fehlgeschlagen: Operation #1: Das Feld op fehlt',
      ja: '試行に失敗しました: 操作 #1 にフィールド op がありません',
      es: 'La prueba falló: A la operación #1 le falta el campo op',
      zh: '试跑失败: 操作 #1 缺少字段 op',
    },
    {
      backend: '脚本校验失败: syntax error: [string "script.lua"]:1: unexpected symbol near \'(\'',
      en: 'Script validation failed: syntax error: [string "script.lua"]:1: unexpected symbol near \'(\'',
      de: 'Skriptprüfung fehlgeschlagen: Syntaxfehler: [string "script.lua"]:1: unexpected symbol near \'(\'',
      ja: 'スクリプトの検証に失敗しました: 構文エラー: [string "script.lua"]:1: unexpected symbol near \'(\'',
      es: 'La validación del script falló: Error de sintaxis: [string "script.lua"]:1: unexpected symbol near \'(\'',
      zh: '脚本校验失败: 语法错误: [string "script.lua"]:1: unexpected symbol near \'(\'',
    },
    {
      backend: '试跑失败: runtime error: Script execution timed out (time limit exceeded)',
      en: 'Dry run failed: runtime error: Script execution timed out (time limit exceeded)',
      de: 'Probelauf fehlgeschlagen: Laufzeitfehler: Zeitüberschreitung bei der Skriptausführung (Zeitgrenze überschritten)',
      ja: '試行に失敗しました: 実行時エラー: スクリプトの実行がタイムアウトしました（時間の上限を超えました）',
      es: 'La prueba falló: Error de ejecución: Se agotó el tiempo de ejecución del script (se superó el límite de tiempo)',
      zh: '试跑失败: 运行错误: 脚本执行超时（超出时间上限）',
    },
    {
      backend: 'AI 请求失败:error sending request for url (http://127.0.0.1:9/v1/chat/completions)(根因: Could not connect to server)',
      en: 'AI request failed: error sending request for url (http://127.0.0.1:9/v1/chat/completions) (root cause: Could not connect to server)',
      de: 'KI-Anfrage fehlgeschlagen: Fehler beim Senden der Anfrage an die URL (http://127.0.0.1:9/v1/chat/completions) (Ursache: Could not connect to server)',
      ja: 'AI へのリクエストに失敗しました: URL（http://127.0.0.1:9/v1/chat/completions）へのリクエスト送信中にエラーが発生しました（根本原因: Could not connect to server）',
      es: 'La petición a la IA falló: Error al enviar la petición a la URL (http://127.0.0.1:9/v1/chat/completions) (causa: Could not connect to server)',
      zh: 'AI 请求失败:发送请求出错 (http://127.0.0.1:9/v1/chat/completions)(根因: Could not connect to server)',
    },
    {
      backend: 'Failed to protect the API key: Failed to create /home/u/.local/share/kestrane/master.key: Permission denied (os error 13)',
      en: 'Failed to protect the API key: Failed to create /home/u/.local/share/kestrane/master.key: Permission denied (os error 13)',
      de: 'Der API-Schlüssel konnte nicht geschützt werden: /home/u/.local/share/kestrane/master.key konnte nicht angelegt werden: Permission denied (os error 13)',
      ja: 'API キーを保護できませんでした: /home/u/.local/share/kestrane/master.key を作成できませんでした: Permission denied (os error 13)',
      es: 'No se pudo proteger la clave de API: No se pudo crear /home/u/.local/share/kestrane/master.key: Permission denied (os error 13)',
      zh: '无法保护 API 密钥: 无法创建 /home/u/.local/share/kestrane/master.key: Permission denied (os error 13)',
    },
    {
      backend: 'Task is disabled: photos',
      en: 'Task is disabled: photos',
      de: 'Die Aufgabe ist deaktiviert: photos',
      ja: 'タスクは無効になっています: photos',
      es: 'La tarea está desactivada: photos',
      zh: '任务已停用: photos',
    },
    // Both attempts failed the same way: said once.
    {
      backend: 'save.dir must not contain "..": "../x" (first error: save.dir must not contain "..": "../x")',
      en: 'save.dir must not contain "..": "../x"',
      de: 'save.dir darf kein „..“ enthalten: „../x“',
      ja: 'save.dir に ".." を含めることはできません: "../x"',
      es: 'save.dir no puede contener "..": "../x"',
      zh: 'save.dir 不能含有 "..": "../x"',
    },
    {
      backend: 'save.dir must not contain "..": "../x" (first error: save.dir must not contain "..": "../y")',
      en: 'save.dir must not contain "..": "../x" (first error: save.dir must not contain "..": "../y")',
      de: 'save.dir darf kein „..“ enthalten: „../x“ (erster Fehler: save.dir darf kein „..“ enthalten: „../y“)',
      ja: 'save.dir に ".." を含めることはできません: "../x"（1 回目のエラー: save.dir に ".." を含めることはできません: "../y"）',
      es: 'save.dir no puede contener "..": "../x" (primer error: save.dir no puede contener "..": "../y")',
      zh: 'save.dir 不能含有 "..": "../x"（首次错误: save.dir 不能含有 "..": "../y"）',
    },
  ])('$backend', ({ backend, ...shown }) => {
    for (const lang of LANGS) expect(translateBackendMessage(backend, lang), lang).toBe(shown[lang]);
  });

  // Texts of the folder fields and the plan's length, in every page language.
  it.each([
    {
      backend: '输入目录必须是绝对路径或以 ~/ 开头: pics',
      en: 'The watch directory must be an absolute path or start with ~/: pics',
      de: 'Der überwachte Ordner muss ein absoluter Pfad sein oder mit ~/ beginnen: pics',
      ja: '監視フォルダーは絶対パスか、~/ で始まるパスにしてください: pics',
      es: 'La carpeta vigilada debe ser una ruta absoluta o empezar por ~/: pics',
      zh: '输入目录必须是绝对路径或以 ~/ 开头: pics',
    },
    {
      backend: '输出目录必须是绝对路径或以 ~/ 开头: ./web $1',
      en: 'The output directory must be an absolute path or start with ~/: ./web $1',
      de: 'Der Ausgabeordner muss ein absoluter Pfad sein oder mit ~/ beginnen: ./web $1',
      ja: '出力フォルダーは絶対パスか、~/ で始まるパスにしてください: ./web $1',
      es: 'La carpeta de salida debe ser una ruta absoluta o empezar por ~/: ./web $1',
      zh: '输出目录必须是绝对路径或以 ~/ 开头: ./web $1',
    },
    {
      backend: '试跑失败: on_file 返回值非法：操作表含 340000 个操作，最多 64 个',
      en: 'Dry run failed: Invalid on_file return value: the plan has 340000 operations, at most 64 are allowed',
      de: 'Probelauf fehlgeschlagen: on_file hat einen ungültigen Wert zurückgegeben: der Plan hat 340000 Operationen, erlaubt sind höchstens 64',
      ja: '試行に失敗しました: on_file の戻り値が不正です: 操作が 340000 個あります。上限は 64 個です',
      es: 'La prueba falló: on_file devolvió un valor no válido: el plan tiene 340000 operaciones y se permiten como máximo 64',
      zh: '试跑失败: on_file 返回值非法：操作表含 340000 个操作，最多 64 个',
    },
  ])('$backend', ({ backend, ...shown }) => {
    for (const lang of LANGS) expect(translateBackendMessage(backend, lang), lang).toBe(shown[lang]);
  });

  it('applies only the first matching row and keeps what follows a partial match', () => {
    expect(translateBackendMessage('任务名不能为空 (trimmed)', 'en')).toBe('Task name cannot be empty (trimmed)');
    // The engine-running row matches the whole text only.
    expect(translateBackendMessage('引擎已由 kestrane watch 运行 x', 'en')).toBe('引擎已由 kestrane watch 运行 x');
    // A captured "$1" in the backend text is not expanded again.
    expect(translateBackendMessage('任务不存在: $1$&', 'ja')).toBe('タスクが見つかりません: $1$&');
    expect(translateBackendMessage('Task not found: $2', 'zh')).toBe('任务不存在: $2');
  });

  it('shows a text that no row matches unchanged', () => {
    expect(translateBackendMessage('磁盘已满', 'es')).toBe('磁盘已满');
    expect(translateBackendMessage('', 'en')).toBe('');
  });

  it('stops translating causes nested deeper than any chain the backend makes', () => {
    const deep = '脚本校验失败: '.repeat(40) + '任务名不能为空';
    const shown = translateBackendMessage(deep, 'en');
    expect(shown.startsWith('Script validation failed: '.repeat(17))).toBe(true);
    expect(shown.endsWith('任务名不能为空')).toBe(true);
  });

  it('translates the reason of a task the migration skipped', () => {
    expect(translateSkippedTask('旧（1）（同名任务目录已存在，不覆盖）', 'en')).toBe(
      '旧（1） (A task directory of that name already exists and is not overwritten)',
    );
    expect(translateSkippedTask('a/b（任务名含非法字符 "/": a/b）', 'ja')).toBe('a/b（タスク名に使えない文字「/」が含まれています: a/b）');
    expect(translateSkippedTask('x（同名任务目录已存在，不覆盖）', 'zh')).toBe('x（同名任务目录已存在，不覆盖）');
    // An entry of another form stays as it is.
    expect(translateSkippedTask('x（未知）', 'de')).toBe('x（未知）');
    expect(translateSkippedTask('plain', 'de')).toBe('plain');
  });
});

describe('dry-run lines', () => {
  // [backend line, English, German, Japanese, Spanish]
  it.each([
    ['跳过（脚本返回空）', 'Skip (script returned nothing)', 'Übersprungen (das Skript hat nichts zurückgegeben)', 'スキップ（スクリプトは何も返しませんでした）', 'Omitido (el script no devolvió nada)'],
    ['convert: 转码为 webp，质量 80，体积上限 300KB', 'convert: transcode to webp, quality 80, size cap 300KB', 'convert: umwandeln in webp, Qualität 80, Größengrenze 300KB', 'convert: 変換先 webp、品質 80、サイズ上限 300KB', 'convert: convertir a webp, calidad 80, límite de tamaño 300KB'],
    ['convert: 转码为 avif，质量 60，体积上限 不限', 'convert: transcode to avif, quality 60, size cap none', 'convert: umwandeln in avif, Qualität 60, Größengrenze keine', 'convert: 変換先 avif、品質 60、サイズ上限 なし', 'convert: convertir a avif, calidad 60, límite de tamaño ninguno'],
    ['save: 写入输出目录', 'save: write to output root', 'save: in den Ausgabeordner schreiben', 'save: 出力フォルダー直下に書き込み', 'save: escribir en la raíz de salida'],
    ['save: 写入输出目录/2024/05', 'save: write to output/2024/05', 'save: schreiben nach Ausgabe/2024/05', 'save: 書き込み先 出力/2024/05', 'save: escribir en salida/2024/05'],
    ['save: 写入输出目录，文件名前缀 thumb', 'save: write to output root, name prefix thumb', 'save: in den Ausgabeordner schreiben, Namenspräfix thumb', 'save: 出力フォルダー直下に書き込み、ファイル名の接頭辞 thumb', 'save: escribir en la raíz de salida, prefijo de nombre thumb'],
    ['save: 写入输出目录/2024，文件名前缀 thumb', 'save: write to output/2024, name prefix thumb', 'save: schreiben nach Ausgabe/2024, Namenspräfix thumb', 'save: 書き込み先 出力/2024、ファイル名の接頭辞 thumb', 'save: escribir en salida/2024, prefijo de nombre thumb'],
    ['scale: 等比缩放（最长边≤2000），只缩不放', 'scale: fit within (longest edge ≤2000), shrink only', 'scale: proportional einpassen in (längste Kante ≤2000), nur verkleinern', 'scale: 縦横比を保って（長辺≤2000）に収める、縮小のみ', 'scale: ajustar proporcionalmente a (lado mayor ≤2000), solo reducir'],
    ['scale: 等比缩放（宽≤1200，高≤800），只缩不放', 'scale: fit within (width ≤1200, height ≤800), shrink only', 'scale: proportional einpassen in (Breite ≤1200, Höhe ≤800), nur verkleinern', 'scale: 縦横比を保って（幅≤1200、高さ≤800）に収める、縮小のみ', 'scale: ajustar proporcionalmente a (ancho ≤1200, alto ≤800), solo reducir'],
    ['something else', 'something else', 'something else', 'something else', 'something else'],
  ])('%s', (line, en, de, ja, es) => {
    expect([en, de, ja, es].map((_, i) => translateDryRunLine(line, (['en', 'de', 'ja', 'es'] as const)[i]))).toEqual([en, de, ja, es]);
    expect(translateDryRunLine(line, 'zh')).toBe(line);
  });

  it('replaces only the first occurrence of each text', () => {
    expect(translateDryRunLine('convert: 转码为 webp，质量 80，质量 81', 'en')).toBe('convert: transcode to webp, quality 80，质量 81');
  });

  it('leaves a name prefix that reads like a cap as it is', () => {
    expect(translateDryRunLine('save: 写入输出目录，文件名前缀 不限', 'en')).toBe('save: write to output root, name prefix 不限');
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
