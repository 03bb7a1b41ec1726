import type { ComponentChildren } from 'preact';
import { Button } from '../../kit';
import type { Page } from '../page';
import { NO_COUNTS } from '../activity';
import type { TaskCounts, TaskSummary, WatchState } from '../types';
import type { TasksState } from './tasks_state';

export interface TaskCardProps {
  page: Page;
  task: TaskSummary;
  state: TasksState;
  // Opens the script editor on this task; no button without it.
  onEditScript?(name: string): void;
  onRemoved?(name: string): void;
  // Shown at the foot of the card: the script editor while it is open on this task.
  children?: ComponentChildren;
}

// Whether an engine goes through the watch folders now: this page's, running and not paused, or
// one of another process.
function watching(page: Page): boolean {
  const engine = page.status?.engine;
  return (engine === 'running' && !page.paused) || engine === 'external';
}

// What the card says of how its watch folder is watched, when there is anything to say. A share
// is said to be checked only while it is.
function watchLine(page: Page, watch: WatchState | undefined): { text: string; warn: boolean } | undefined {
  const { t } = page;
  if (!watch) return undefined;
  if (watch.state === 'missing') return { text: t('task.watchMissing'), warn: true };
  if (watch.state === 'refused') return { text: t('task.watchRefused', { err: page.message(watch.refusal ?? '') }), warn: true };
  if (typeof watch.network_seconds === 'number' && watching(page))
    return { text: t('task.watchNetwork', { n: watch.network_seconds }), warn: false };
  return undefined;
}

// The card's status area: today's outcomes and the files waiting or in work, as they happen,
// and how its watch folder is watched.
function TaskStatus({ page, counts, watch }: { page: Page; counts: TaskCounts; watch?: WatchState }) {
  const { t } = page;
  const line = watchLine(page, watch);
  return (
    <div class="tw-card__status">
      <div class="tw-card__work">
        <span class="tw-card__stat">{t('task.statDone', { n: counts.done })}</span>
        <span class={counts.failed > 0 ? 'tw-card__stat tw-card__stat--failed' : 'tw-card__stat'}>
          {t('task.statFailed', { n: counts.failed })}
        </span>
        {counts.waiting > 0 && <span class="tw-card__stat">{t('task.statWaiting', { n: counts.waiting })}</span>}
        {counts.working > 0 && <span class="tw-card__stat">{t('task.statWorking', { n: counts.working })}</span>}
      </div>
      {line && (
        <div class={line.warn ? 'tw-card__watch tw-card__watch--warn' : 'tw-card__watch'} title={line.text}>
          {line.text}
        </div>
      )}
    </div>
  );
}

export function TaskCard({ page, task, state, onEditScript, onRemoved, children }: TaskCardProps) {
  const { t } = page;
  const folders = `${task.watch} → ${task.output}`;
  const runningThis = state.running === task.name;
  return (
    <div class={task.enabled ? 'tw-card' : 'tw-card tw-card--off'}>
      <div class="tw-card__head">
        <span class="tw-card__name" title={task.name}>
          {task.name}
        </span>
        <label class="tw-switch">
          <input
            type="checkbox"
            checked={task.enabled}
            onChange={(event) => {
              event.currentTarget.checked = task.enabled;
              state.toggle(task.name, 'set_task_enabled', 'enabled', task.enabled);
            }}
          />
          {t('task.enabled')}
        </label>
        <label class="tw-switch" title={t('task.recursiveTip')}>
          <input
            type="checkbox"
            checked={task.recursive}
            onChange={(event) => {
              event.currentTarget.checked = task.recursive;
              state.toggle(task.name, 'set_task_recursive', 'recursive', task.recursive);
            }}
          />
          {t('task.recursive')}
        </label>
        <span class="tw-spacer" />
        <Button small disabled={state.running !== undefined} onClick={() => state.runNow(task.name)}>
          {runningThis ? t('task.running') : t('task.runNow')}
        </Button>
        {onEditScript && (
          <Button small onClick={() => onEditScript(task.name)}>
            {t('task.editScript')}
          </Button>
        )}
        <Button small kind="danger" onClick={() => state.remove(task.name, () => onRemoved?.(task.name))}>
          {t('task.delete')}
        </Button>
      </div>
      <div class="tw-card__folders" title={folders}>
        {folders}
      </div>
      <TaskStatus page={page} counts={page.activity[task.name] ?? NO_COUNTS} watch={task.watch_state} />
      {task.script_status !== 'ok' && (
        <div class="tw-card__error" title={t('task.scriptError', { err: task.script_status })}>
          {t('task.scriptError', { err: task.script_status })}
        </div>
      )}
      {children}
    </div>
  );
}
