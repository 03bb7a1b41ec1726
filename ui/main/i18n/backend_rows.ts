// Every failure text the backend can send the page, with its text in each page language. The
// backend writes its texts for the user in Chinese and those of the engine, the sandbox and the
// libraries in English; a row recognises one of them by its start.
import type { Lang } from './lang_store';

export interface BackendRow {
  // Anchored at the start. The part of the text behind the match stays as it is.
  pattern: RegExp;
  // "$1", "$2" … stand for the pattern's groups.
  texts: Record<Lang, string>;
  // Groups that hold another backend text (a cause, a description): translated in turn. The
  // other groups are values (names, paths, numbers) and stay as they are.
  nested?: readonly number[];
}

export const BACKEND_ROWS: readonly BackendRow[] = [
  // The error kept for a file whose two attempts both failed.
  {
    pattern: /^(.*) \(first error: (.*)\)$/s,
    nested: [1, 2],
    texts: {
      en: '$1 (first error: $2)',
      zh: '$1（首次错误: $2）',
      de: '$1 (erster Fehler: $2)',
      ja: '$1（1 回目のエラー: $2）',
      es: '$1 (primer error: $2)',
    },
  },

  // Task creation, names and the task commands.
  {
    pattern: /^任务目录已存在: (.*)$/s,
    texts: {
      en: 'Task directory already exists: $1',
      zh: '任务目录已存在: $1',
      de: 'Der Aufgabenordner existiert bereits: $1',
      ja: 'タスクフォルダーは既に存在します: $1',
      es: 'La carpeta de la tarea ya existe: $1',
    },
  },
  {
    pattern: /^任务名含非法字符 "(.*)": (.*)$/s,
    texts: {
      en: 'Task name contains illegal character "$1": $2',
      zh: '任务名含非法字符 "$1": $2',
      de: 'Der Aufgabenname enthält das unzulässige Zeichen „$1“: $2',
      ja: 'タスク名に使えない文字「$1」が含まれています: $2',
      es: 'El nombre de la tarea contiene el carácter no permitido «$1»: $2',
    },
  },
  // The backend's only text of this kind names both refused names; a group over them would
  // carry its Chinese "or" into every language.
  {
    pattern: /^任务名不能是 "\." 或 "\.\."/,
    texts: {
      en: 'Task name cannot be "." or ".."',
      zh: '任务名不能是 "." 或 ".."',
      de: 'Der Aufgabenname darf nicht „.“ oder „..“ sein',
      ja: 'タスク名を「.」や「..」にすることはできません',
      es: 'El nombre de la tarea no puede ser «.» ni «..»',
    },
  },
  {
    pattern: /^任务名不能是 "(.*)"/,
    texts: {
      en: 'Task name cannot be "$1"',
      zh: '任务名不能是 "$1"',
      de: 'Der Aufgabenname darf nicht „$1“ sein',
      ja: 'タスク名を「$1」にすることはできません',
      es: 'El nombre de la tarea no puede ser «$1»',
    },
  },
  {
    pattern: /^任务名不能为空/,
    texts: {
      en: 'Task name cannot be empty',
      zh: '任务名不能为空',
      de: 'Der Aufgabenname darf nicht leer sein',
      ja: 'タスク名を空にすることはできません',
      es: 'El nombre de la tarea no puede estar vacío',
    },
  },
  {
    pattern: /^任务不存在: (.*)$/s,
    texts: {
      en: 'Task not found: $1',
      zh: '任务不存在: $1',
      de: 'Aufgabe nicht gefunden: $1',
      ja: 'タスクが見つかりません: $1',
      es: 'No se encontró la tarea: $1',
    },
  },
  {
    pattern: /^输入目录与输出目录不能为空/,
    texts: {
      en: 'Watch and output directories are required',
      zh: '输入目录与输出目录不能为空',
      de: 'Überwachter Ordner und Ausgabeordner sind erforderlich',
      ja: '監視フォルダーと出力フォルダーは必須です',
      es: 'La carpeta vigilada y la de salida son obligatorias',
    },
  },
  {
    pattern: /^输入目录必须是绝对路径或以 ~\/ 开头: (.*)$/s,
    texts: {
      en: 'The watch directory must be an absolute path or start with ~/: $1',
      zh: '输入目录必须是绝对路径或以 ~/ 开头: $1',
      de: 'Der überwachte Ordner muss ein absoluter Pfad sein oder mit ~/ beginnen: $1',
      ja: '監視フォルダーは絶対パスか、~/ で始まるパスにしてください: $1',
      es: 'La carpeta vigilada debe ser una ruta absoluta o empezar por ~/: $1',
    },
  },
  {
    pattern: /^输出目录必须是绝对路径或以 ~\/ 开头: (.*)$/s,
    texts: {
      en: 'The output directory must be an absolute path or start with ~/: $1',
      zh: '输出目录必须是绝对路径或以 ~/ 开头: $1',
      de: 'Der Ausgabeordner muss ein absoluter Pfad sein oder mit ~/ beginnen: $1',
      ja: '出力フォルダーは絶対パスか、~/ で始まるパスにしてください: $1',
      es: 'La carpeta de salida debe ser una ruta absoluta o empezar por ~/: $1',
    },
  },
  {
    pattern: /^读取 script\.lua 失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to read the task script: $1',
      zh: '读取 script.lua 失败: $1',
      de: 'Das Skript der Aufgabe konnte nicht gelesen werden: $1',
      ja: 'タスクのスクリプトを読み込めませんでした: $1',
      es: 'No se pudo leer el script de la tarea: $1',
    },
  },
  {
    pattern: /^脚本校验失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Script validation failed: $1',
      zh: '脚本校验失败: $1',
      de: 'Skriptprüfung fehlgeschlagen: $1',
      ja: 'スクリプトの検証に失敗しました: $1',
      es: 'La validación del script falló: $1',
    },
  },
  {
    pattern: /^监控目录暂无样例文件，先放一个图片再试跑/,
    texts: {
      en: 'No sample file in the watch directory yet — drop an image in first, then dry run',
      zh: '监控目录暂无样例文件，先放一个图片再试跑',
      de: 'Noch keine Beispieldatei im überwachten Ordner – legen Sie zuerst ein Bild hinein und starten Sie dann den Probelauf',
      ja: '監視フォルダーにまだサンプルファイルがありません。先に画像を入れてから試行してください',
      es: 'Aún no hay ningún archivo de muestra en la carpeta vigilada: coloque primero una imagen y luego haga la prueba',
    },
  },
  {
    pattern: /^试跑失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Dry run failed: $1',
      zh: '试跑失败: $1',
      de: 'Probelauf fehlgeschlagen: $1',
      ja: '試行に失敗しました: $1',
      es: 'La prueba falló: $1',
    },
  },
  // The hint in parentheses names a command-line tool that does not come with this program.
  {
    pattern: /^未知模板 id: (.*?)(（用 kestrane task templates 查看全部）)?$/s,
    texts: {
      en: 'Unknown template id: $1',
      zh: '未知模板 id: $1$2',
      de: 'Unbekannte Vorlagen-ID: $1',
      ja: '不明なテンプレート ID です: $1',
      es: 'Identificador de plantilla desconocido: $1',
    },
  },
  {
    pattern: /^写入 script\.lua 失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to write the task script: $1',
      zh: '写入 script.lua 失败: $1',
      de: 'Das Skript der Aufgabe konnte nicht geschrieben werden: $1',
      ja: 'タスクのスクリプトを書き込めませんでした: $1',
      es: 'No se pudo escribir el script de la tarea: $1',
    },
  },
  {
    pattern: /^写入 task\.toml 失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to write task.toml: $1',
      zh: '写入 task.toml 失败: $1',
      de: 'task.toml konnte nicht geschrieben werden: $1',
      ja: 'task.toml を書き込めませんでした: $1',
      es: 'No se pudo escribir task.toml: $1',
    },
  },
  {
    pattern: /^写入 AI_PROMPT\.md 失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to write AI_PROMPT.md: $1',
      zh: '写入 AI_PROMPT.md 失败: $1',
      de: 'AI_PROMPT.md konnte nicht geschrieben werden: $1',
      ja: 'AI_PROMPT.md を書き込めませんでした: $1',
      es: 'No se pudo escribir AI_PROMPT.md: $1',
    },
  },
  {
    pattern: /^删除任务目录失败/,
    texts: {
      en: 'Failed to delete the task directory',
      zh: '删除任务目录失败',
      de: 'Der Aufgabenordner konnte nicht gelöscht werden',
      ja: 'タスクフォルダーを削除できませんでした',
      es: 'No se pudo eliminar la carpeta de la tarea',
    },
  },
  {
    pattern: /^创建任务目录失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to create the task directory: $1',
      zh: '创建任务目录失败: $1',
      de: 'Der Aufgabenordner konnte nicht angelegt werden: $1',
      ja: 'タスクフォルダーを作成できませんでした: $1',
      es: 'No se pudo crear la carpeta de la tarea: $1',
    },
  },
  {
    pattern: /^task\.toml 序列化失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to serialise task.toml: $1',
      zh: 'task.toml 序列化失败: $1',
      de: 'task.toml konnte nicht serialisiert werden: $1',
      ja: 'task.toml をシリアライズできませんでした: $1',
      es: 'No se pudo serializar task.toml: $1',
    },
  },
  {
    pattern: /^path contains invalid UTF-8 characters/,
    texts: {
      en: 'path contains invalid UTF-8 characters',
      zh: '路径含有无效的 UTF-8 字符',
      de: 'Der Pfad enthält ungültige UTF-8-Zeichen',
      ja: 'パスに無効な UTF-8 文字が含まれています',
      es: 'La ruta contiene caracteres UTF-8 no válidos',
    },
  },
  {
    pattern: /^任务目录缺少名称/,
    texts: {
      en: 'The task directory has no name',
      zh: '任务目录缺少名称',
      de: 'Der Aufgabenordner hat keinen Namen',
      ja: 'タスクフォルダーに名前がありません',
      es: 'La carpeta de la tarea no tiene nombre',
    },
  },
  {
    pattern: /^Failed to parse task\.toml: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to parse task.toml: $1: $2',
      zh: '解析 task.toml 失败: $1: $2',
      de: 'task.toml konnte nicht ausgewertet werden: $1: $2',
      ja: 'task.toml を解析できませんでした: $1: $2',
      es: 'No se pudo analizar task.toml: $1: $2',
    },
  },
  {
    pattern: /^Task not found: (.*)$/s,
    texts: {
      en: 'Task not found: $1',
      zh: '任务不存在: $1',
      de: 'Aufgabe nicht gefunden: $1',
      ja: 'タスクが見つかりません: $1',
      es: 'No se encontró la tarea: $1',
    },
  },
  {
    pattern: /^Watch folder (.*) is a symbolic link of another user's \(uid (\d+)\), so it is not followed/s,
    texts: {
      en: "Watch folder $1 is a symbolic link of another user's (uid $2), so it is not followed",
      zh: '输入目录 $1 是其他用户（uid $2）的符号链接，不会跟随',
      de: 'Der überwachte Ordner $1 ist eine symbolische Verknüpfung eines anderen Benutzers (uid $2) und wird daher nicht verfolgt',
      ja: '監視フォルダー $1 は別のユーザー（uid $2）のシンボリックリンクのため、たどりません',
      es: 'La carpeta vigilada $1 es un enlace simbólico de otro usuario (uid $2), así que no se sigue',
    },
  },
  {
    pattern: /^Watch folder (.*) is not a folder/s,
    texts: {
      en: 'Watch folder $1 is not a folder',
      zh: '输入目录 $1 不是文件夹',
      de: 'Der überwachte Ordner $1 ist kein Ordner',
      ja: '監視フォルダー $1 はフォルダーではありません',
      es: 'La carpeta vigilada $1 no es una carpeta',
    },
  },
  {
    pattern: /^Watch folder (.*) leads through too many symbolic links/s,
    texts: {
      en: 'Watch folder $1 leads through too many symbolic links',
      zh: '输入目录 $1 经过的符号链接过多',
      de: 'Der überwachte Ordner $1 führt über zu viele symbolische Verknüpfungen',
      ja: '監視フォルダー $1 はシンボリックリンクを多くたどりすぎます',
      es: 'La carpeta vigilada $1 pasa por demasiados enlaces simbólicos',
    },
  },
  {
    pattern: /^Task is disabled: (.*)$/s,
    texts: {
      en: 'Task is disabled: $1',
      zh: '任务已停用: $1',
      de: 'Die Aufgabe ist deaktiviert: $1',
      ja: 'タスクは無効になっています: $1',
      es: 'La tarea está desactivada: $1',
    },
  },
  {
    pattern: /^Task is already running: (.*)$/s,
    texts: {
      en: 'Task is already running: $1',
      zh: '任务正在运行: $1',
      de: 'Die Aufgabe läuft bereits: $1',
      ja: 'タスクは既に実行中です: $1',
      es: 'La tarea ya se está ejecutando: $1',
    },
  },
  {
    pattern: /^Join error: (.*)$/s,
    texts: {
      en: 'Join error: $1',
      zh: '等待线程结束失败: $1',
      de: 'Fehler beim Warten auf den Thread: $1',
      ja: 'スレッドの終了待ちでエラーが発生しました: $1',
      es: 'Error al esperar al hilo: $1',
    },
  },

  // Engine control and the engine lock.
  {
    pattern: /^引擎已由 kestrane watch 运行$/,
    texts: {
      en: 'The engine is already running outside this app',
      zh: '引擎已由 kestrane watch 运行',
      de: 'Die Engine läuft bereits außerhalb dieser App',
      ja: 'エンジンは既にこのアプリの外で実行中です',
      es: 'El motor ya se está ejecutando fuera de esta aplicación',
    },
  },
  {
    pattern: /^引擎启动失败: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to start the engine: $1',
      zh: '引擎启动失败: $1',
      de: 'Die Engine konnte nicht gestartet werden: $1',
      ja: 'エンジンを起動できませんでした: $1',
      es: 'No se pudo iniciar el motor: $1',
    },
  },
  {
    pattern: /^failed to spawn thread: (.*)$/s,
    texts: {
      en: 'failed to spawn thread: $1',
      zh: '无法启动线程: $1',
      de: 'Thread konnte nicht gestartet werden: $1',
      ja: 'スレッドを起動できませんでした: $1',
      es: 'No se pudo iniciar el hilo: $1',
    },
  },
  {
    pattern: /^Engine is already running \(lock held\): (.*)$/s,
    texts: {
      en: 'Engine is already running (lock held): $1',
      zh: '引擎已在运行（锁已被占用）: $1',
      de: 'Die Engine läuft bereits (Sperre belegt): $1',
      ja: 'エンジンは既に実行中です（ロックが使用中）: $1',
      es: 'El motor ya está en marcha (bloqueo ocupado): $1',
    },
  },
  {
    pattern: /^Failed to acquire engine lock: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to acquire engine lock: $1',
      zh: '无法获取引擎锁: $1',
      de: 'Die Sperre der Engine konnte nicht belegt werden: $1',
      ja: 'エンジンのロックを取得できませんでした: $1',
      es: 'No se pudo obtener el bloqueo del motor: $1',
    },
  },
  {
    pattern: /^Failed to open lock file: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to open lock file: $1: $2',
      zh: '无法打开锁文件: $1: $2',
      de: 'Die Sperrdatei konnte nicht geöffnet werden: $1: $2',
      ja: 'ロックファイルを開けませんでした: $1: $2',
      es: 'No se pudo abrir el archivo de bloqueo: $1: $2',
    },
  },

  // The configuration file and the migration of older tasks.
  {
    pattern: /^Failed to write config: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to write config: $1: $2',
      zh: '写入配置失败: $1: $2',
      de: 'Die Konfiguration konnte nicht geschrieben werden: $1: $2',
      ja: '設定を書き込めませんでした: $1: $2',
      es: 'No se pudo escribir la configuración: $1: $2',
    },
  },
  {
    pattern: /^重写配置失败: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to rewrite the configuration: $1: $2',
      zh: '重写配置失败: $1: $2',
      de: 'Die Konfiguration konnte nicht neu geschrieben werden: $1: $2',
      ja: '設定を書き直せませんでした: $1: $2',
      es: 'No se pudo reescribir la configuración: $1: $2',
    },
  },
  {
    pattern: /^读取配置失败: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to read the configuration: $1: $2',
      zh: '读取配置失败: $1: $2',
      de: 'Die Konfiguration konnte nicht gelesen werden: $1: $2',
      ja: '設定を読み込めませんでした: $1: $2',
      es: 'No se pudo leer la configuración: $1: $2',
    },
  },
  {
    pattern: /^配置解析失败: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to parse the configuration: $1: $2',
      zh: '配置解析失败: $1: $2',
      de: 'Die Konfiguration konnte nicht ausgewertet werden: $1: $2',
      ja: '設定を解析できませんでした: $1: $2',
      es: 'No se pudo analizar la configuración: $1: $2',
    },
  },
  {
    pattern: /^备份配置失败: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to back up the configuration: $1: $2',
      zh: '备份配置失败: $1: $2',
      de: 'Die Konfiguration konnte nicht gesichert werden: $1: $2',
      ja: '設定をバックアップできませんでした: $1: $2',
      es: 'No se pudo hacer una copia de seguridad de la configuración: $1: $2',
    },
  },
  {
    pattern: /^同名任务目录已存在，不覆盖/,
    texts: {
      en: 'A task directory of that name already exists and is not overwritten',
      zh: '同名任务目录已存在，不覆盖',
      de: 'Ein Aufgabenordner dieses Namens existiert bereits und wird nicht überschrieben',
      ja: '同じ名前のタスクフォルダーが既にあるため、上書きしません',
      es: 'Ya existe una carpeta de tarea con ese nombre y no se sobrescribe',
    },
  },
  {
    pattern: /^模板变量 \{(.*?)\} 无法映射到脚本，请手工改写 into 后重试/s,
    texts: {
      en: 'The template variable {$1} cannot be carried into the script; rewrite "into" by hand and try again',
      zh: '模板变量 {$1} 无法映射到脚本，请手工改写 into 后重试',
      de: 'Die Vorlagenvariable {$1} lässt sich nicht ins Skript übertragen; schreiben Sie „into“ von Hand um und versuchen Sie es erneut',
      ja: 'テンプレート変数 {$1} はスクリプトに変換できません。into を手で書き直してから再試行してください',
      es: 'La variable de plantilla {$1} no se puede llevar al script; reescriba «into» a mano e inténtelo de nuevo',
    },
  },
  {
    pattern: /^unknown variant `(.*?)`, expected `convert` or `organize`/s,
    texts: {
      en: 'unknown variant `$1`, expected `convert` or `organize`',
      zh: '未知的取值 `$1`，应为 `convert` 或 `organize`',
      de: 'Unbekannte Variante `$1`, erwartet `convert` oder `organize`',
      ja: '不明な値 `$1` です（`convert` か `organize` が必要です）',
      es: 'Variante desconocida `$1`; se esperaba `convert` u `organize`',
    },
  },
  {
    pattern: /^unknown variant `(.*?)`, expected `webp` or `avif`/s,
    texts: {
      en: 'unknown variant `$1`, expected `webp` or `avif`',
      zh: '未知的取值 `$1`，应为 `webp` 或 `avif`',
      de: 'Unbekannte Variante `$1`, erwartet `webp` oder `avif`',
      ja: '不明な値 `$1` です（`webp` か `avif` が必要です）',
      es: 'Variante desconocida `$1`; se esperaba `webp` o `avif`',
    },
  },
  {
    pattern: /^invalid value: map, expected map with a single key/,
    texts: {
      en: 'invalid value: map, expected map with a single key',
      zh: '值无效: 应为只有一个键的表',
      de: 'Ungültiger Wert: Tabelle, erwartet wird eine Tabelle mit genau einem Schlüssel',
      ja: '値が不正です: キーが 1 つだけのテーブルが必要です',
      es: 'Valor no válido: tabla; se esperaba una tabla con una sola clave',
    },
  },

  // Reading TOML files.
  {
    pattern: /^invalid type: (.*?), expected (.*)$/s,
    texts: {
      en: 'invalid type: $1, expected $2',
      zh: '类型无效: $1，应为 $2',
      de: 'Ungültiger Typ: $1, erwartet: $2',
      ja: '型が不正です: $1（$2 が必要です）',
      es: 'Tipo no válido: $1; se esperaba $2',
    },
  },
  {
    pattern: /^invalid value: (.*?), expected (.*)$/s,
    texts: {
      en: 'invalid value: $1, expected $2',
      zh: '值无效: $1，应为 $2',
      de: 'Ungültiger Wert: $1, erwartet: $2',
      ja: '値が不正です: $1（$2 が必要です）',
      es: 'Valor no válido: $1; se esperaba $2',
    },
  },
  {
    pattern: /^invalid length (.*?), expected (.*) in sequence$/s,
    texts: {
      en: 'invalid length $1, expected $2 in sequence',
      zh: '长度无效: $1，序列中应为 $2',
      de: 'Ungültige Länge $1, erwartet $2 in der Folge',
      ja: '長さが不正です: $1（並びに $2 が必要です）',
      es: 'Longitud no válida: $1; se esperaba $2 en la secuencia',
    },
  },
  {
    pattern: /^invalid length (.*?), expected (.*?) with (.*)$/s,
    texts: {
      en: 'invalid length $1, expected $2 with $3',
      zh: '长度无效: $1，应为含 $3 的 $2',
      de: 'Ungültige Länge $1, erwartet $2 mit $3',
      ja: '長さが不正です: $1（$3 を持つ $2 が必要です）',
      es: 'Longitud no válida: $1; se esperaba $2 con $3',
    },
  },
  {
    pattern: /^missing field `(.*?)`/s,
    texts: {
      en: 'missing field `$1`',
      zh: '缺少字段 `$1`',
      de: 'Feld `$1` fehlt',
      ja: 'フィールド `$1` がありません',
      es: 'Falta el campo `$1`',
    },
  },

  // What on_file returned.
  {
    pattern: /^on_file 返回值非法：操作表含 (.*?) 个操作，最多 (.*?) 个$/s,
    texts: {
      en: 'Invalid on_file return value: the plan has $1 operations, at most $2 are allowed',
      zh: 'on_file 返回值非法：操作表含 $1 个操作，最多 $2 个',
      de: 'on_file hat einen ungültigen Wert zurückgegeben: der Plan hat $1 Operationen, erlaubt sind höchstens $2',
      ja: 'on_file の戻り値が不正です: 操作が $1 個あります。上限は $2 個です',
      es: 'on_file devolvió un valor no válido: el plan tiene $1 operaciones y se permiten como máximo $2',
    },
  },
  {
    pattern: /^on_file 返回值非法：应为操作表数组或 nil/,
    texts: {
      en: 'on_file returned an invalid value: expected an array of operation tables, or nil',
      zh: 'on_file 返回值非法：应为操作表数组或 nil',
      de: 'on_file hat einen ungültigen Wert zurückgegeben: erwartet wird ein Array von Operationstabellen oder nil',
      ja: 'on_file の戻り値が不正です: 操作テーブルの配列か nil が必要です',
      es: 'on_file devolvió un valor no válido: se esperaba un arreglo de tablas de operación o nil',
    },
  },
  {
    pattern: /^on_file 返回值非法：应为操作表数组（如 \{ op = 'save' \}），或 nil\/空表表示跳过/,
    texts: {
      en: "on_file returned an invalid value: expected an array of operation tables (such as { op = 'save' }), or nil or an empty table to skip",
      zh: "on_file 返回值非法：应为操作表数组（如 { op = 'save' }），或 nil/空表表示跳过",
      de: "on_file hat einen ungültigen Wert zurückgegeben: erwartet wird ein Array von Operationstabellen (etwa { op = 'save' }) oder nil bzw. eine leere Tabelle zum Überspringen",
      ja: "on_file の戻り値が不正です: 操作テーブルの配列（{ op = 'save' } など）か、スキップするなら nil または空のテーブルが必要です",
      es: "on_file devolvió un valor no válido: se esperaba un arreglo de tablas de operación (como { op = 'save' }), o nil o una tabla vacía para omitir",
    },
  },
  {
    pattern: /^操作 #(.*?) 不是表$/s,
    texts: {
      en: 'Operation #$1 is not a table',
      zh: '操作 #$1 不是表',
      de: 'Operation #$1 ist keine Tabelle',
      ja: '操作 #$1 はテーブルではありません',
      es: 'La operación #$1 no es una tabla',
    },
  },
  {
    pattern: /^操作 #(.*?) 缺少字段 (.*)$/s,
    texts: {
      en: 'Operation #$1 is missing the field $2',
      zh: '操作 #$1 缺少字段 $2',
      de: 'Operation #$1: Das Feld $2 fehlt',
      ja: '操作 #$1 にフィールド $2 がありません',
      es: 'A la operación #$1 le falta el campo $2',
    },
  },
  {
    pattern: /^操作 #(.*?) 的字段 (.*?) 必须是字符串$/s,
    texts: {
      en: 'Operation #$1: the field $2 must be a string',
      zh: '操作 #$1 的字段 $2 必须是字符串',
      de: 'Operation #$1: Das Feld $2 muss eine Zeichenkette sein',
      ja: '操作 #$1: フィールド $2 は文字列でなければなりません',
      es: 'Operación #$1: el campo $2 debe ser una cadena',
    },
  },
  {
    pattern: /^操作 #(.*?) 的字段 (.*?) 必须是字符串或空$/s,
    texts: {
      en: 'Operation #$1: the field $2 must be a string or absent',
      zh: '操作 #$1 的字段 $2 必须是字符串或空',
      de: 'Operation #$1: Das Feld $2 muss eine Zeichenkette sein oder fehlen',
      ja: '操作 #$1: フィールド $2 は文字列にするか、省略しなければなりません',
      es: 'Operación #$1: el campo $2 debe ser una cadena o no estar',
    },
  },
  {
    pattern: /^操作 #(.*?) 的字段 (.*?) 必须是整数$/s,
    texts: {
      en: 'Operation #$1: the field $2 must be an integer',
      zh: '操作 #$1 的字段 $2 必须是整数',
      de: 'Operation #$1: Das Feld $2 muss eine ganze Zahl sein',
      ja: '操作 #$1: フィールド $2 は整数でなければなりません',
      es: 'Operación #$1: el campo $2 debe ser un número entero',
    },
  },
  {
    pattern: /^操作 #(.*?) 的字段 (.*?) 必须是整数或空$/s,
    texts: {
      en: 'Operation #$1: the field $2 must be an integer or absent',
      zh: '操作 #$1 的字段 $2 必须是整数或空',
      de: 'Operation #$1: Das Feld $2 muss eine ganze Zahl sein oder fehlen',
      ja: '操作 #$1: フィールド $2 は整数にするか、省略しなければなりません',
      es: 'Operación #$1: el campo $2 debe ser un número entero o no estar',
    },
  },
  {
    pattern: /^操作 #(.*?) 的字段 (.*?) 不是有效的 UTF-8 文本（无效序列始于第 (.*?) 字节）$/s,
    texts: {
      en: 'Operation #$1: the field $2 is not valid UTF-8 text (the invalid sequence starts at byte $3)',
      zh: '操作 #$1 的字段 $2 不是有效的 UTF-8 文本（无效序列始于第 $3 字节）',
      de: 'Operation #$1: Das Feld $2 ist kein gültiger UTF-8-Text (die ungültige Folge beginnt bei Byte $3)',
      ja: '操作 #$1: フィールド $2 は有効な UTF-8 テキストではありません（無効なバイト列はバイト $3 から始まります）',
      es: 'Operación #$1: el campo $2 no es texto UTF-8 válido (la secuencia no válida empieza en el byte $3)',
    },
  },
  {
    pattern: /^操作 #(.*?): convert\.format 非法 "(.*)"（仅支持 webp\/avif）$/s,
    texts: {
      en: 'Operation #$1: invalid convert.format "$2" (only webp/avif are supported)',
      zh: '操作 #$1: convert.format 非法 "$2"（仅支持 webp/avif）',
      de: 'Operation #$1: Ungültiges convert.format „$2“ (nur webp/avif werden unterstützt)',
      ja: '操作 #$1: convert.format「$2」は不正です（webp/avif のみ対応）',
      es: 'Operación #$1: convert.format «$2» no válido (solo se admiten webp/avif)',
    },
  },
  {
    pattern: /^操作 #(.*?): convert\.quality 须为 1\.\.100 的整数，得到 (.*)$/s,
    texts: {
      en: 'Operation #$1: convert.quality must be an integer from 1 to 100, got $2',
      zh: '操作 #$1: convert.quality 须为 1..100 的整数，得到 $2',
      de: 'Operation #$1: convert.quality muss eine ganze Zahl von 1 bis 100 sein, erhalten: $2',
      ja: '操作 #$1: convert.quality は 1〜100 の整数でなければなりません（指定値: $2）',
      es: 'Operación #$1: convert.quality debe ser un número entero de 1 a 100; se recibió $2',
    },
  },
  {
    pattern: /^操作 #(.*?): convert\.max_kb 须为正整数，得到 (.*)$/s,
    texts: {
      en: 'Operation #$1: convert.max_kb must be a positive integer, got $2',
      zh: '操作 #$1: convert.max_kb 须为正整数，得到 $2',
      de: 'Operation #$1: convert.max_kb muss eine positive ganze Zahl sein, erhalten: $2',
      ja: '操作 #$1: convert.max_kb は正の整数でなければなりません（指定値: $2）',
      es: 'Operación #$1: convert.max_kb debe ser un número entero positivo; se recibió $2',
    },
  },
  {
    pattern: /^操作 #(.*?): scale\.(.*?) 须为正整数，得到 (.*)$/s,
    texts: {
      en: 'Operation #$1: scale.$2 must be a positive integer, got $3',
      zh: '操作 #$1: scale.$2 须为正整数，得到 $3',
      de: 'Operation #$1: scale.$2 muss eine positive ganze Zahl sein, erhalten: $3',
      ja: '操作 #$1: scale.$2 は正の整数でなければなりません（指定値: $3）',
      es: 'Operación #$1: scale.$2 debe ser un número entero positivo; se recibió $3',
    },
  },
  {
    pattern: /^操作 #(.*?): scale 至少指定 max_edge\/max_width\/max_height 之一$/s,
    texts: {
      en: 'Operation #$1: scale needs at least one of max_edge/max_width/max_height',
      zh: '操作 #$1: scale 至少指定 max_edge/max_width/max_height 之一',
      de: 'Operation #$1: scale braucht mindestens eines von max_edge/max_width/max_height',
      ja: '操作 #$1: scale には max_edge/max_width/max_height のいずれかが必要です',
      es: 'Operación #$1: scale necesita al menos uno de max_edge/max_width/max_height',
    },
  },
  {
    pattern: /^操作 #(.*?) 的 op 非法 "(.*)"（仅支持 convert\/save\/scale）$/s,
    texts: {
      en: 'Operation #$1: invalid op "$2" (only convert/save/scale are supported)',
      zh: '操作 #$1 的 op 非法 "$2"（仅支持 convert/save/scale）',
      de: 'Operation #$1: Ungültige op „$2“ (nur convert/save/scale werden unterstützt)',
      ja: '操作 #$1: op「$2」は不正です（convert/save/scale のみ対応）',
      es: 'Operación #$1: op «$2» no válida (solo se admiten convert/save/scale)',
    },
  },

  // Where a save may write.
  {
    pattern: /^save\.dir must be a relative path, got an absolute path "(.*)"$/s,
    texts: {
      en: 'save.dir must be a relative path, got an absolute path "$1"',
      zh: 'save.dir 必须是相对路径，得到的是绝对路径 "$1"',
      de: 'save.dir muss ein relativer Pfad sein, erhalten wurde der absolute Pfad „$1“',
      ja: 'save.dir は相対パスでなければなりません（絶対パス "$1" が指定されました）',
      es: 'save.dir debe ser una ruta relativa; se recibió la ruta absoluta "$1"',
    },
  },
  {
    pattern: /^save\.dir must not contain "\.\.": "(.*)"$/s,
    texts: {
      en: 'save.dir must not contain "..": "$1"',
      zh: 'save.dir 不能含有 "..": "$1"',
      de: 'save.dir darf kein „..“ enthalten: „$1“',
      ja: 'save.dir に ".." を含めることはできません: "$1"',
      es: 'save.dir no puede contener "..": "$1"',
    },
  },
  {
    pattern: /^save\.dir must not enter the reserved directory "(.*?)": "(.*)"$/s,
    texts: {
      en: 'save.dir must not enter the reserved directory "$1": "$2"',
      zh: 'save.dir 不能进入保留目录 "$1": "$2"',
      de: 'save.dir darf nicht in den reservierten Ordner „$1“ führen: „$2“',
      ja: 'save.dir で予約済みのフォルダー "$1" に入ることはできません: "$2"',
      es: 'save.dir no puede entrar en la carpeta reservada "$1": "$2"',
    },
  },
  {
    pattern: /^invalid save\.name \(must not be empty, "\." or "\.\."\): "(.*)"$/s,
    texts: {
      en: 'invalid save.name (must not be empty, "." or ".."): "$1"',
      zh: 'save.name 无效（不能为空、"." 或 ".."）: "$1"',
      de: 'Ungültiger save.name (darf nicht leer, „.“ oder „..“ sein): „$1“',
      ja: 'save.name が不正です（空、"."、".." は使えません）: "$1"',
      es: 'save.name no válido (no puede estar vacío ni ser "." o ".."): "$1"',
    },
  },
  {
    pattern: /^invalid save\.name \(must not contain path separators or relative components\): "(.*)"$/s,
    texts: {
      en: 'invalid save.name (must not contain path separators or relative components): "$1"',
      zh: 'save.name 无效（不能含路径分隔符或相对路径成分）: "$1"',
      de: 'Ungültiger save.name (darf keine Pfadtrenner oder relativen Bestandteile enthalten): „$1“',
      ja: 'save.name が不正です（パス区切りや相対パスの要素は使えません）: "$1"',
      es: 'save.name no válido (no puede contener separadores de ruta ni componentes relativos): "$1"',
    },
  },

  // The script sandbox.
  {
    pattern: /^脚本缺少全局函数 on_file/,
    texts: {
      en: 'The script has no global function on_file',
      zh: '脚本缺少全局函数 on_file',
      de: 'Dem Skript fehlt die globale Funktion on_file',
      ja: 'スクリプトにグローバル関数 on_file がありません',
      es: 'Al script le falta la función global on_file',
    },
  },
  {
    pattern: /^Script execution timed out \(instruction limit exceeded\)/,
    texts: {
      en: 'Script execution timed out (instruction limit exceeded)',
      zh: '脚本执行超时（超出指令数上限）',
      de: 'Zeitüberschreitung bei der Skriptausführung (Befehlsgrenze überschritten)',
      ja: 'スクリプトの実行がタイムアウトしました（命令数の上限を超えました）',
      es: 'Se agotó el tiempo de ejecución del script (se superó el límite de instrucciones)',
    },
  },
  {
    pattern: /^Script execution timed out \(time limit exceeded\)/,
    texts: {
      en: 'Script execution timed out (time limit exceeded)',
      zh: '脚本执行超时（超出时间上限）',
      de: 'Zeitüberschreitung bei der Skriptausführung (Zeitgrenze überschritten)',
      ja: 'スクリプトの実行がタイムアウトしました（時間の上限を超えました）',
      es: 'Se agotó el tiempo de ejecución del script (se superó el límite de tiempo)',
    },
  },
  {
    pattern: /^syntax error: (.*)$/s,
    nested: [1],
    texts: {
      en: 'syntax error: $1',
      zh: '语法错误: $1',
      de: 'Syntaxfehler: $1',
      ja: '構文エラー: $1',
      es: 'Error de sintaxis: $1',
    },
  },
  {
    pattern: /^runtime error: (.*)$/s,
    nested: [1],
    texts: {
      en: 'runtime error: $1',
      zh: '运行错误: $1',
      de: 'Laufzeitfehler: $1',
      ja: '実行時エラー: $1',
      es: 'Error de ejecución: $1',
    },
  },
  {
    pattern: /^memory error: (.*)$/s,
    nested: [1],
    texts: {
      en: 'memory error: $1',
      zh: '内存错误: $1',
      de: 'Speicherfehler: $1',
      ja: 'メモリエラー: $1',
      es: 'Error de memoria: $1',
    },
  },
  {
    pattern: /^not enough memory$/,
    texts: {
      en: 'not enough memory',
      zh: '内存不足',
      de: 'nicht genügend Speicher',
      ja: 'メモリが足りません',
      es: 'memoria insuficiente',
    },
  },
  {
    pattern: /^bad argument #1 to '(.*?)' \(expected string or number, got (.*?)\)/s,
    texts: {
      en: "bad argument #1 to '$1' (expected string or number, got $2)",
      zh: "'$1' 的参数 #1 无效（应为字符串或数字，得到 $2）",
      de: "Ungültiges Argument #1 für '$1' (erwartet Zeichenkette oder Zahl, erhalten: $2)",
      ja: "'$1' の引数 #1 が不正です（文字列か数値が必要ですが、$2 が渡されました）",
      es: "Argumento #1 no válido para '$1' (se esperaba una cadena o un número; se recibió $2)",
    },
  },
  {
    pattern: /^bad argument #1 to '(.*?)' \(invalid UTF-8 sequence at byte (.*?)\)/s,
    texts: {
      en: "bad argument #1 to '$1' (invalid UTF-8 sequence at byte $2)",
      zh: "'$1' 的参数 #1 无效（第 $2 字节处的 UTF-8 序列无效）",
      de: "Ungültiges Argument #1 für '$1' (ungültige UTF-8-Folge bei Byte $2)",
      ja: "'$1' の引数 #1 が不正です（バイト $2 の UTF-8 シーケンスが無効です）",
      es: "Argumento #1 no válido para '$1' (secuencia UTF-8 no válida en el byte $2)",
    },
  },
  {
    pattern: /^bad argument #1 to 'probe' \(path too long: (.*?) bytes, the limit is (.*?)\)/s,
    texts: {
      en: "bad argument #1 to 'probe' (path too long: $1 bytes, the limit is $2)",
      zh: "'probe' 的参数 #1 无效（路径过长：$1 字节，上限 $2）",
      de: "Ungültiges Argument #1 für 'probe' (Pfad zu lang: $1 Byte, die Grenze ist $2)",
      ja: "'probe' の引数 #1 が不正です（パスが長すぎます: $1 バイト、上限は $2）",
      es: "Argumento #1 no válido para 'probe' (ruta demasiado larga: $1 bytes; el límite es $2)",
    },
  },
  {
    pattern: /^Failed to set the time limit: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to set the time limit: $1',
      zh: '无法设置时间上限: $1',
      de: 'Die Zeitgrenze konnte nicht gesetzt werden: $1',
      ja: '時間の上限を設定できませんでした: $1',
      es: 'No se pudo establecer el límite de tiempo: $1',
    },
  },
  {
    pattern: /^Failed to set a CPU-time timer: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to set a CPU-time timer: $1',
      zh: '无法设置 CPU 时间计时器: $1',
      de: 'Ein Zeitgeber für die Rechenzeit konnte nicht gesetzt werden: $1',
      ja: 'CPU 時間のタイマーを設定できませんでした: $1',
      es: 'No se pudo establecer un temporizador de tiempo de CPU: $1',
    },
  },
  {
    pattern: /^no real-time signal is free/,
    texts: {
      en: 'no real-time signal is free',
      zh: '没有空闲的实时信号',
      de: 'Kein Echtzeitsignal ist frei',
      ja: '空いているリアルタイムシグナルがありません',
      es: 'No hay ninguna señal de tiempo real libre',
    },
  },
  {
    pattern: /^Failed to make the "C" locale for scripts: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to make the "C" locale for scripts: $1',
      zh: '无法为脚本创建 "C" 区域设置: $1',
      de: 'Das Gebietsschema „C“ für Skripte konnte nicht angelegt werden: $1',
      ja: 'スクリプト用の "C" ロケールを作成できませんでした: $1',
      es: 'No se pudo crear la configuración regional «C» para los scripts: $1',
    },
  },
  {
    pattern: /^Failed to create a Lua VM/,
    texts: {
      en: 'Failed to create a Lua VM',
      zh: '无法创建 Lua 虚拟机',
      de: 'Die Lua-VM konnte nicht erstellt werden',
      ja: 'Lua VM を作成できませんでした',
      es: 'No se pudo crear la máquina virtual de Lua',
    },
  },
  {
    pattern: /^Failed to block global (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to block global $1: $2',
      zh: '无法屏蔽全局变量 $1: $2',
      de: 'Die globale Variable $1 konnte nicht gesperrt werden: $2',
      ja: 'グローバル変数 $1 を無効にできませんでした: $2',
      es: 'No se pudo bloquear la variable global $1: $2',
    },
  },
  {
    pattern: /^Failed to set Lua memory limit: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to set Lua memory limit: $1',
      zh: '无法设置 Lua 内存上限: $1',
      de: 'Die Speichergrenze von Lua konnte nicht gesetzt werden: $1',
      ja: 'Lua のメモリ上限を設定できませんでした: $1',
      es: 'No se pudo fijar el límite de memoria de Lua: $1',
    },
  },
  {
    pattern: /^memory control is not available/,
    texts: {
      en: 'memory control is not available',
      zh: '内存控制不可用',
      de: 'Die Speichersteuerung ist nicht verfügbar',
      ja: 'メモリ制御を利用できません',
      es: 'El control de memoria no está disponible',
    },
  },
  {
    pattern: /^Failed to set instruction hook: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to set instruction hook: $1',
      zh: '无法设置指令钩子: $1',
      de: 'Der Befehlszähler konnte nicht eingerichtet werden: $1',
      ja: '命令フックを設定できませんでした: $1',
      es: 'No se pudo instalar el gancho de instrucciones: $1',
    },
  },

  // The AI service: settings, the key at rest and the chat request.
  {
    pattern: /^请先在设置中配置 API 密钥/,
    texts: {
      en: 'Please configure the API key in Settings first',
      zh: '请先在设置中配置 API 密钥',
      de: 'Bitte richten Sie zuerst in den Einstellungen einen API-Schlüssel ein',
      ja: '先に設定で API キーを設定してください',
      es: 'Configure primero la clave de API en Ajustes',
    },
  },
  {
    pattern: /^未配置 API Key\(设置 → AI\)/,
    texts: {
      en: 'No API key configured (Settings → AI)',
      zh: '未配置 API Key(设置 → AI)',
      de: 'Kein API-Schlüssel eingerichtet (Einstellungen → KI)',
      ja: 'API キーが設定されていません（設定 → AI）',
      es: 'No hay ninguna clave de API configurada (Ajustes → IA)',
    },
  },
  {
    pattern: /^未配置模型名\(设置 → AI\)/,
    texts: {
      en: 'No model configured (Settings → AI)',
      zh: '未配置模型名(设置 → AI)',
      de: 'Kein Modell eingerichtet (Einstellungen → KI)',
      ja: 'モデルが設定されていません（設定 → AI）',
      es: 'No hay ningún modelo configurado (Ajustes → IA)',
    },
  },
  {
    pattern: /^HTTP 客户端初始化失败:(.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to set up the HTTP client: $1',
      zh: 'HTTP 客户端初始化失败:$1',
      de: 'Der HTTP-Client konnte nicht eingerichtet werden: $1',
      ja: 'HTTP クライアントを初期化できませんでした: $1',
      es: 'No se pudo preparar el cliente HTTP: $1',
    },
  },
  // A request the page cancelled, and the HTTP layer's word for it.
  {
    pattern: /^AI 请求已取消/,
    texts: {
      en: 'AI request cancelled',
      zh: 'AI 请求已取消',
      de: 'KI-Anfrage abgebrochen',
      ja: 'AI へのリクエストを取り消しました',
      es: 'Petición a la IA cancelada',
    },
  },
  {
    pattern: /^request stopped/,
    texts: {
      en: 'request stopped',
      zh: '请求已停止',
      de: 'Anfrage angehalten',
      ja: 'リクエストを停止しました',
      es: 'petición detenida',
    },
  },
  {
    pattern: /^AI 请求失败:(.*)\(根因: (.*)\)$/s,
    nested: [1, 2],
    texts: {
      en: 'AI request failed: $1 (root cause: $2)',
      zh: 'AI 请求失败:$1(根因: $2)',
      de: 'KI-Anfrage fehlgeschlagen: $1 (Ursache: $2)',
      ja: 'AI へのリクエストに失敗しました: $1（根本原因: $2）',
      es: 'La petición a la IA falló: $1 (causa: $2)',
    },
  },
  {
    pattern: /^AI 响应读取失败\(HTTP (.*?)\):(.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to read the AI response (HTTP $1): $2',
      zh: 'AI 响应读取失败(HTTP $1):$2',
      de: 'Die Antwort der KI konnte nicht gelesen werden (HTTP $1): $2',
      ja: 'AI の応答を読み込めませんでした（HTTP $1）: $2',
      es: 'No se pudo leer la respuesta de la IA (HTTP $1): $2',
    },
  },
  {
    pattern: /^AI 响应非 JSON\(HTTP (.*?)\),请检查 API 地址与协议设置;响应开头:(.*)$/s,
    texts: {
      en: 'The AI response is not JSON (HTTP $1) — check the API base and protocol; the response begins: $2',
      zh: 'AI 响应非 JSON(HTTP $1),请检查 API 地址与协议设置;响应开头:$2',
      de: 'Die Antwort der KI ist kein JSON (HTTP $1) – prüfen Sie API-Adresse und Protokoll; die Antwort beginnt mit: $2',
      ja: 'AI の応答が JSON ではありません（HTTP $1）。API アドレスとプロトコルを確認してください。応答の先頭: $2',
      es: 'La respuesta de la IA no es JSON (HTTP $1): revise la dirección de la API y el protocolo; la respuesta empieza así: $2',
    },
  },
  {
    pattern: /^AI 服务错误 HTTP (.*)$/s,
    texts: {
      en: 'AI service error: HTTP $1',
      zh: 'AI 服务错误 HTTP $1',
      de: 'Fehler des KI-Dienstes: HTTP $1',
      ja: 'AI サービスのエラー: HTTP $1',
      es: 'Error del servicio de IA: HTTP $1',
    },
  },
  {
    pattern: /^响应缺少 choices\[0\]\.message\.content/,
    texts: {
      en: 'The response has no choices[0].message.content',
      zh: '响应缺少 choices[0].message.content',
      de: 'Der Antwort fehlt choices[0].message.content',
      ja: '応答に choices[0].message.content がありません',
      es: 'A la respuesta le falta choices[0].message.content',
    },
  },
  {
    pattern: /^AI 返回空内容/,
    texts: {
      en: 'The AI returned an empty reply',
      zh: 'AI 返回空内容',
      de: 'Die KI hat eine leere Antwort geliefert',
      ja: 'AI の応答が空でした',
      es: 'La IA devolvió una respuesta vacía',
    },
  },
  {
    pattern: /^(curl_\w+) failed$/,
    texts: {
      en: '$1 failed',
      zh: '$1 失败',
      de: '$1 fehlgeschlagen',
      ja: '$1 に失敗しました',
      es: '$1 falló',
    },
  },
  {
    pattern: /^out of memory$/,
    texts: {
      en: 'out of memory',
      zh: '内存耗尽',
      de: 'Speicher erschöpft',
      ja: 'メモリを使い果たしました',
      es: 'sin memoria',
    },
  },
  {
    pattern: /^builder error for url \((.*)\)$/s,
    texts: {
      en: 'builder error for url ($1)',
      zh: '无法为该地址构造请求 ($1)',
      de: 'Die Anfrage für die URL konnte nicht aufgebaut werden ($1)',
      ja: 'URL のリクエストを組み立てられませんでした（$1）',
      es: 'No se pudo construir la petición para la URL ($1)',
    },
  },
  {
    pattern: /^builder error: the API key holds a control character/,
    texts: {
      en: 'builder error: the API key holds a control character',
      zh: '无法构造请求: API 密钥含有控制字符',
      de: 'Die Anfrage konnte nicht aufgebaut werden: Der API-Schlüssel enthält ein Steuerzeichen',
      ja: 'リクエストを組み立てられませんでした: API キーに制御文字が含まれています',
      es: 'No se pudo construir la petición: la clave de API contiene un carácter de control',
    },
  },
  {
    pattern: /^builder error: the model name holds a control character/,
    texts: {
      en: 'builder error: the model name holds a control character',
      zh: '无法构造请求: 模型名含有控制字符',
      de: 'Die Anfrage konnte nicht aufgebaut werden: Der Modellname enthält ein Steuerzeichen',
      ja: 'リクエストを組み立てられませんでした: モデル名に制御文字が含まれています',
      es: 'No se pudo construir la petición: el nombre del modelo contiene un carácter de control',
    },
  },
  {
    pattern: /^invalid HTTP header value$/,
    texts: {
      en: 'invalid HTTP header value',
      zh: 'HTTP 头的值无效',
      de: 'Ungültiger Wert im HTTP-Header',
      ja: 'HTTP ヘッダーの値が不正です',
      es: 'Valor de cabecera HTTP no válido',
    },
  },
  {
    pattern: /^relative URL without a base or unusable URL: (.*)$/s,
    texts: {
      en: 'relative URL without a base or unusable URL: $1',
      zh: '地址不完整或无法使用: $1',
      de: 'Relative URL ohne Basis oder unbrauchbare URL: $1',
      ja: 'ベースのない相対 URL か、使えない URL です: $1',
      es: 'URL relativa sin base o URL inutilizable: $1',
    },
  },
  {
    pattern: /^URL has no host$/,
    texts: {
      en: 'URL has no host',
      zh: '地址中没有主机名',
      de: 'Die URL enthält keinen Host',
      ja: 'URL にホストがありません',
      es: 'La URL no tiene host',
    },
  },
  {
    pattern: /^error reading response body: (.*)$/s,
    nested: [1],
    texts: {
      en: 'error reading response body: $1',
      zh: '读取响应正文出错: $1',
      de: 'Fehler beim Lesen des Antworttexts: $1',
      ja: '応答本文の読み込み中にエラーが発生しました: $1',
      es: 'Error al leer el cuerpo de la respuesta: $1',
    },
  },
  {
    pattern: /^response body larger than (.*?) bytes$/s,
    texts: {
      en: 'response body larger than $1 bytes',
      zh: '响应正文超过 $1 字节',
      de: 'Antworttext größer als $1 Byte',
      ja: '応答本文が $1 バイトを超えています',
      es: 'El cuerpo de la respuesta supera los $1 bytes',
    },
  },
  {
    pattern: /^error sending request for url \((.*)\)$/s,
    texts: {
      en: 'error sending request for url ($1)',
      zh: '发送请求出错 ($1)',
      de: 'Fehler beim Senden der Anfrage an die URL ($1)',
      ja: 'URL（$1）へのリクエスト送信中にエラーが発生しました',
      es: 'Error al enviar la petición a la URL ($1)',
    },
  },
  {
    pattern: /^Failed to protect the API key: (.*)$/s,
    nested: [1],
    texts: {
      en: 'Failed to protect the API key: $1',
      zh: '无法保护 API 密钥: $1',
      de: 'Der API-Schlüssel konnte nicht geschützt werden: $1',
      ja: 'API キーを保護できませんでした: $1',
      es: 'No se pudo proteger la clave de API: $1',
    },
  },
  {
    pattern: /^Failed to read the master key: the keyring holds a damaged entry/,
    texts: {
      en: 'Failed to read the master key: the keyring holds a damaged entry',
      zh: '无法读取主密钥: 密钥环中的条目已损坏',
      de: 'Der Hauptschlüssel konnte nicht gelesen werden: Der Schlüsselbund enthält einen beschädigten Eintrag',
      ja: 'マスターキーを読み込めませんでした: キーリングの項目が壊れています',
      es: 'No se pudo leer la clave maestra: el llavero contiene una entrada dañada',
    },
  },
  {
    pattern: /^Failed to read the master key: (.*) holds no key$/s,
    texts: {
      en: 'Failed to read the master key: $1 holds no key',
      zh: '无法读取主密钥: $1 中没有密钥',
      de: 'Der Hauptschlüssel konnte nicht gelesen werden: $1 enthält keinen Schlüssel',
      ja: 'マスターキーを読み込めませんでした: $1 にキーがありません',
      es: 'No se pudo leer la clave maestra: $1 no contiene ninguna clave',
    },
  },
  {
    pattern: /^no keyring answered and there is no home folder/,
    texts: {
      en: 'no keyring answered and there is no home folder',
      zh: '没有密钥环应答，也没有主文件夹',
      de: 'Kein Schlüsselbund hat geantwortet, und es gibt keinen persönlichen Ordner',
      ja: '応答するキーリングがなく、ホームフォルダーもありません',
      es: 'Ningún llavero respondió y no hay carpeta personal',
    },
  },
  {
    pattern: /^The stored API key cannot be read: the keyring that holds its master key is locked or not available/,
    texts: {
      en: 'The stored API key cannot be read: the keyring that holds its master key is locked or not available',
      zh: '无法读取已保存的 API 密钥: 存放其主密钥的密钥环已锁定或不可用',
      de: 'Der gespeicherte API-Schlüssel kann nicht gelesen werden: Der Schlüsselbund mit seinem Hauptschlüssel ist gesperrt oder nicht erreichbar',
      ja: '保存された API キーを読み込めません: そのマスターキーを持つキーリングがロックされているか利用できません',
      es: 'No se puede leer la clave de API guardada: el llavero que guarda su clave maestra está bloqueado o no disponible',
    },
  },
  {
    pattern: /^the keyring call was stopped/,
    texts: {
      en: 'the keyring call was stopped',
      zh: '密钥环调用已中止',
      de: 'Der Aufruf des Schlüsselbunds wurde abgebrochen',
      ja: 'キーリングの呼び出しは中止されました',
      es: 'La llamada al llavero se detuvo',
    },
  },
  {
    pattern: /^libsodium could not be initialised/,
    texts: {
      en: 'libsodium could not be initialised',
      zh: 'libsodium 初始化失败',
      de: 'libsodium konnte nicht initialisiert werden',
      ja: 'libsodium を初期化できませんでした',
      es: 'No se pudo inicializar libsodium',
    },
  },

  // The desktop program's own settings: starting with the session.
  {
    pattern: /^The program's path cannot start it with the session: (.*): (.*)$/s,
    nested: [2],
    texts: {
      en: 'The program\'s path cannot start it with the session: $1: $2',
      zh: '程序路径无法随登录启动: $1: $2',
      de: 'Mit diesem Programmpfad kann die Sitzung das Programm nicht starten: $1: $2',
      ja: 'このプログラムのパスではログイン時に起動できません: $1: $2',
      es: 'La sesión no puede iniciar el programa desde esta ruta: $1: $2',
    },
  },
  {
    pattern: /^it is not absolute$/,
    texts: {
      en: 'it is not absolute',
      zh: '它不是绝对路径',
      de: 'er ist nicht absolut',
      ja: '絶対パスではありません',
      es: 'no es absoluta',
    },
  },
  {
    pattern: /^it is not UTF-8$/,
    texts: {
      en: 'it is not UTF-8',
      zh: '它不是 UTF-8',
      de: 'er ist kein UTF-8',
      ja: 'UTF-8 ではありません',
      es: 'no es UTF-8',
    },
  },
  {
    pattern: /^it holds a control character$/,
    texts: {
      en: 'it holds a control character',
      zh: '它含有控制字符',
      de: 'er enthält ein Steuerzeichen',
      ja: '制御文字を含んでいます',
      es: 'contiene un carácter de control',
    },
  },
  {
    pattern: /^it holds a percent sign$/,
    texts: {
      en: 'it holds a percent sign',
      zh: '它含有百分号',
      de: 'er enthält ein Prozentzeichen',
      ja: 'パーセント記号を含んでいます',
      es: 'contiene un signo de porcentaje',
    },
  },
  {
    pattern: /^Failed to start with the session: there is no home folder/,
    texts: {
      en: 'Failed to start with the session: there is no home folder',
      zh: '无法随登录启动：没有主目录',
      de: 'Start mit der Sitzung nicht möglich: Es gibt keinen Benutzerordner',
      ja: 'ログイン時に起動できません：ホームフォルダーがありません',
      es: 'No se puede iniciar con la sesión: no hay carpeta personal',
    },
  },
  {
    pattern: /^Failed to change starting with the session: (.*) is an entry of your own, which Tidewell leaves as it is/s,
    texts: {
      en: 'Failed to change starting with the session: $1 is an entry of your own, which Tidewell leaves as it is',
      zh: '无法更改随登录启动：$1 是您自己的条目，Tidewell 不会改动它',
      de: 'Start mit der Sitzung kann nicht geändert werden: $1 ist ein eigener Eintrag, den Tidewell unverändert lässt',
      ja: 'ログイン時の起動を変更できません：$1 はご自身のエントリのため、Tidewell は変更しません',
      es: 'No se puede cambiar el inicio con la sesión: $1 es una entrada propia, que Tidewell deja como está',
    },
  },
  {
    pattern: /^Failed to keep (.*?): every name beside it is taken/s,
    texts: {
      en: 'Failed to keep $1: every name beside it is taken',
      zh: '无法保留 $1：旁边的名称都已被占用',
      de: '$1 konnte nicht aufbewahrt werden: Alle Namen daneben sind vergeben',
      ja: '$1 を保管できませんでした：隣の名前はすべて使われています',
      es: 'No se pudo conservar $1: todos los nombres a su lado están ocupados',
    },
  },
  {
    pattern: /^Failed to keep (.*?) as (.*?): (.*)$/s,
    nested: [3],
    texts: {
      en: 'Failed to keep $1 as $2: $3',
      zh: '无法将 $1 保留为 $2: $3',
      de: '$1 konnte nicht als $2 aufbewahrt werden: $3',
      ja: '$1 を $2 として保管できませんでした: $3',
      es: 'No se pudo conservar $1 como $2: $3',
    },
  },
  {
    pattern: /^Failed to keep the settings: there is no home folder/,
    texts: {
      en: 'Failed to keep the settings: there is no home folder',
      zh: '无法保存设置：没有主目录',
      de: 'Die Einstellungen können nicht gespeichert werden: Es gibt keinen Benutzerordner',
      ja: '設定を保存できません：ホームフォルダーがありません',
      es: 'No se pueden guardar los ajustes: no hay carpeta personal',
    },
  },

  // File operations named by their file; the rows above with a fixed subject go first.
  {
    pattern: /^Failed to create data directory: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to create data directory: $1: $2',
      zh: '无法创建数据目录: $1: $2',
      de: 'Der Datenordner konnte nicht angelegt werden: $1: $2',
      ja: 'データフォルダーを作成できませんでした: $1: $2',
      es: 'No se pudo crear la carpeta de datos: $1: $2',
    },
  },
  {
    pattern: /^Failed to create task directory: (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to create task directory: $1: $2',
      zh: '无法创建任务目录: $1: $2',
      de: 'Der Aufgabenordner konnte nicht angelegt werden: $1: $2',
      ja: 'タスクフォルダーを作成できませんでした: $1: $2',
      es: 'No se pudo crear la carpeta de la tarea: $1: $2',
    },
  },
  {
    pattern: /^Failed to create (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to create $1: $2',
      zh: '无法创建 $1: $2',
      de: '$1 konnte nicht angelegt werden: $2',
      ja: '$1 を作成できませんでした: $2',
      es: 'No se pudo crear $1: $2',
    },
  },
  {
    pattern: /^Failed to write (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to write $1: $2',
      zh: '写入 $1 失败: $2',
      de: '$1 konnte nicht geschrieben werden: $2',
      ja: '$1 を書き込めませんでした: $2',
      es: 'No se pudo escribir $1: $2',
    },
  },
  {
    pattern: /^Failed to finalize (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to finalize $1: $2',
      zh: '无法完成写入 $1: $2',
      de: '$1 konnte nicht abgeschlossen werden: $2',
      ja: '$1 の書き込みを完了できませんでした: $2',
      es: 'No se pudo completar $1: $2',
    },
  },
  {
    pattern: /^Failed to read (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to read $1: $2',
      zh: '读取 $1 失败: $2',
      de: '$1 konnte nicht gelesen werden: $2',
      ja: '$1 を読み込めませんでした: $2',
      es: 'No se pudo leer $1: $2',
    },
  },
  {
    pattern: /^Failed to remove (.*?): (.*)$/s,
    nested: [2],
    texts: {
      en: 'Failed to remove $1: $2',
      zh: '删除 $1 失败: $2',
      de: '$1 konnte nicht entfernt werden: $2',
      ja: '$1 を削除できませんでした: $2',
      es: 'No se pudo eliminar $1: $2',
    },
  },
];
