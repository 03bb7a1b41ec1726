// Command answers the main page reads.
export type EngineState = 'running' | 'stopped' | 'external';

export interface EngineStatus {
  engine: EngineState;
  data_dir: string;
  config_path: string;
  tasks_total: number;
  tasks_enabled: number;
  legacy_pending: boolean;
  legacy_count: number;
}

export interface TaskSummary {
  name: string;
  watch: string;
  output: string;
  enabled: boolean;
  recursive: boolean;
  script_status: string;
  // What the engine makes of the watch folder; absent from an older backend.
  watch_state?: WatchState;
}

export interface WatchState {
  // There (and watched), not there yet, or refused: a link of another user's, or no folder.
  state: 'folder' | 'missing' | 'refused';
  // How often a folder on a network file system is listed as well, in seconds.
  network_seconds?: number;
  // Why a refused folder is not watched: a backend message.
  refusal?: string;
}

// What a creation asked to make the task's folders answers.
export interface CreatedTask {
  dir: string;
  made: string[];
  failed: { folder: string; error: string }[];
}

export interface HistoryRow {
  ts: string;
  task: string;
  src: string;
  result: string;
  orig_bytes: number;
  result_bytes: number;
  status: string;
  error: string;
  // The row's key in the history, larger for every later row.
  id?: number;
  // Where this row's original was left (its source when nothing was recorded), and whether
  // the file there has since been deleted or replaced by another.
  original?: string;
  original_gone?: boolean;
}

// What a task's card shows of its work: today's outcomes, and its files waiting or in work.
export interface TaskCounts {
  done: number;
  failed: number;
  waiting: number;
  working: number;
}

// What a Process Now pass did: the files that went through a plan, and those of them that failed,
// the first of which it names by their history rows.
export interface RunOutcome {
  processed: number;
  failed: number;
  failures: HistoryRow[];
}

export interface MigrationReport {
  migrated: string[];
  skipped: string[];
}

export type ToastKind = 'ok' | 'warn' | 'error';

// Something a toast offers to open, named by `label`; `title` says what choosing it does.
export interface ToastLink {
  label: string;
  title: string;
  run(): void;
}

// What a toast may add below its text: links, and a note after them ("and 3 more").
export interface ToastExtra {
  links?: ToastLink[];
  after?: string;
}

export interface Toast extends ToastExtra {
  id: number;
  kind: ToastKind;
  text: string;
}

export type Tab = 'tasks' | 'history' | 'settings';

export interface ActionBanner {
  id: string;
  text: string;
  action?: { label: string; run(): void };
}
