// The work as it happens, as the backend tells it: each history row once written, and every
// task's counts whenever they change. Nothing here asks the backend again and again; it only
// listens.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../shell/api';
import { listenWhileMounted } from './listener';
import type { HistoryRow, TaskCounts } from './types';

export const HISTORY_ADDED_EVENT = 'history-added';
export const TASK_ACTIVITY_EVENT = 'task-activity';
// What the engine watches may have changed: the task list says anew what it makes of each
// watch folder.
export const TASK_WATCH_EVENT = 'task-watch';

export type TaskActivity = Record<string, TaskCounts>;

export const NO_COUNTS: TaskCounts = { done: 0, failed: 0, waiting: 0, working: 0 };

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

// The counts of every task in an answer or an event; a task left out has none.
export function readActivity(value: unknown): TaskActivity {
  const tasks = (value as { tasks?: unknown } | null)?.tasks;
  const out: TaskActivity = {};
  if (typeof tasks !== 'object' || tasks === null) return out;
  for (const [name, raw] of Object.entries(tasks as Record<string, unknown>)) {
    const c = (raw ?? {}) as Record<string, unknown>;
    out[name] = { done: count(c.done), failed: count(c.failed), waiting: count(c.waiting), working: count(c.working) };
  }
  return out;
}

// The rows of a "history-added" event, oldest first.
export function readAddedRows(value: unknown): HistoryRow[] {
  const rows = (value as { rows?: unknown } | null)?.rows;
  return Array.isArray(rows) ? rows.filter((row): row is HistoryRow => typeof row === 'object' && row !== null) : [];
}

// Milliseconds from `now` to the next local midnight.
export function untilMidnight(now: Date): number {
  const next = new Date(now);
  next.setHours(24, 0, 0, 0);
  return next.getTime() - now.getTime();
}

// Every task's counts: asked once at start and at each local midnight, when "today" begins
// again, and otherwise kept as the events tell them. An answer that arrives after an event is
// older than it and is dropped.
export function useTaskActivity(): TaskActivity {
  const [activity, setActivity] = useState<TaskActivity>({});
  const heard = useRef(0);
  useEffect(() => {
    const ask = () => {
      const since = heard.current;
      invoke('get_task_activity').then(
        (answer) => {
          if (heard.current === since) setActivity(readActivity(answer));
        },
        () => undefined,
      );
    };
    const stop = listenWhileMounted((alive) =>
      listen<unknown>(TASK_ACTIVITY_EVENT, (payload) => {
        if (!alive()) return;
        heard.current += 1;
        setActivity(readActivity(payload));
      }),
    );
    ask();
    let timer: ReturnType<typeof setTimeout>;
    const atMidnight = () => {
      timer = setTimeout(() => {
        ask();
        atMidnight();
      }, untilMidnight(new Date()) + 1000);
    };
    atMidnight();
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, []);
  return activity;
}

// Calls the newest `onRows` with the rows of each "history-added" event for as long as the
// component lives.
export function useAddedRows(onRows: (rows: HistoryRow[]) => void): void {
  const handler = useRef(onRows);
  handler.current = onRows;
  useEffect(
    () =>
      listenWhileMounted((alive) =>
        listen<unknown>(HISTORY_ADDED_EVENT, (payload) => {
          if (alive()) handler.current(readAddedRows(payload));
        }),
      ),
    [],
  );
}
