// What the page frame offers its views.
import type { Lang, Values } from './i18n';
import type { SettingsSection } from './settings/settings_state';
import type { TaskActivity } from './activity';
import type { ActionBanner, EngineStatus, HistoryRow, TaskSummary, ToastExtra, ToastKind } from './types';

export interface Page {
  lang: Lang;
  t(key: string, values?: Values): string;
  // A failed command's reason as the text to show: the backend's message, translated.
  message(reason: unknown): string;
  // A toast with links stays while the pointer or the focus is on it, and longer than others.
  toast(kind: ToastKind, text: string, extra?: ToastExtra): void;
  // `confirmLabel` names the button that goes ahead; Delete when not given.
  confirm(message: string, action: () => unknown, confirmLabel?: string): void;
  reloadStatus(): Promise<void>;
  reloadTasks(): Promise<void>;
  reloadTasksAndStatus(): Promise<void>;
  showTasks(): void;
  // Switches to History and opens the compare box on `row`.
  openHistoryRow(row: HistoryRow): void;
  // The one message with a button below the engine bar; only the page removes it. Removed with a
  // note, the note stands in its place until the view changes.
  setActionBanner(banner: ActionBanner | undefined, note?: string): void;
  actionBanner: ActionBanner | undefined;
  // Switches to Settings and loads the AI settings; `section` picks a section on the way.
  openSettings(section?: SettingsSection): void;
  startEngine(): void;
  status: EngineStatus | undefined;
  // Whether the engine this page runs is paused, as the page last heard.
  paused: boolean;
  tasks: TaskSummary[];
  // Whether "list_tasks" has answered once, either way.
  tasksAnswered: boolean;
  // Every task's counts as the backend last told them.
  activity: TaskActivity;
}
