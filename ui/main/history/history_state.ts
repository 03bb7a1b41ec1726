// The History tab's rows, filter, limit and compared row, kept by the page. Rows the backend
// writes meanwhile join at the top by themselves.
import { useMemo, useRef, useState } from 'preact/hooks';
import { invoke } from '../../shell/api';
import { useAddedRows } from '../activity';
import type { Page } from '../page';
import type { HistoryRow } from '../types';
import { newestCall } from '../newest_call';
import { limitArg } from './history_format';

// How many rows the backend answers when the page leaves the count to it.
const BACKEND_DEFAULT_LIMIT = 50;

const newestId = (rows: HistoryRow[]) => rows.reduce((max, row) => Math.max(max, row.id ?? 0), 0);

// `rows` with the added rows that belong to the table put on top, newest first, as many as the
// table holds. A row the table has already (an answer may carry it too) is not added twice.
export function withAddedRows(rows: HistoryRow[], added: HistoryRow[], task: string, limit: number | null): HistoryRow[] {
  const after = newestId(rows);
  const fresh = added
    .filter((row) => (row.id ?? 0) > after && (task === '' || row.task === task))
    .sort((a, b) => (b.id ?? 0) - (a.id ?? 0));
  if (fresh.length === 0) return rows;
  return [...fresh, ...rows].slice(0, limit ?? BACKEND_DEFAULT_LIMIT);
}

export function useHistoryState(page: Page) {
  const [rows, setRows] = useState<HistoryRow[]>([]);
  const [filter, setFilter] = useState('');
  const [limitText, setLimitText] = useState('50');
  const [compared, setCompared] = useState<HistoryRow | undefined>(undefined);
  // How many rows joined at the top with the last change, so the view can keep its place.
  const [addedOnTop, setAddedOnTop] = useState(0);

  // Only the newest call's rows match the filter and limit on screen.
  const historyCall = useMemo(newestCall, []);
  // What the rows on screen were asked with; rows heard since the newest call went out, which
  // its answer may lack.
  const shown = useRef({ task: '', limit: null as number | null });
  const heard = useRef<HistoryRow[]>([]);
  const loading = useRef(0);
  const current = useRef<HistoryRow[]>([]);
  const put = (next: HistoryRow[], onTop: number) => {
    current.current = next;
    setRows(next);
    setAddedOnTop(onTop);
  };

  const limit = limitText.trim() === '' ? 0 : Number(limitText);

  const load = (task = filter, rowLimit = limit) => {
    const name = task.trim();
    const newest = historyCall();
    heard.current = [];
    loading.current += 1;
    const asked = { task: name, limit: limitArg(rowLimit) };
    return invoke<HistoryRow[]>('list_history', { limit: asked.limit, task: name === '' ? null : name })
      .then(
        (answer) => {
          if (!newest()) return;
          shown.current = asked;
          put(withAddedRows(Array.isArray(answer) ? answer : [], heard.current, asked.task, asked.limit), 0);
        },
        (reason) => page.toast('error', page.t('err.historyFail', { err: page.message(reason) })),
      )
      .finally(() => {
        loading.current -= 1;
      });
  };

  useAddedRows((added) => {
    // Kept only for an answer on its way, which may lack them.
    if (loading.current > 0) heard.current.push(...added);
    const { task, limit: shownLimit } = shown.current;
    const before = current.current;
    const next = withAddedRows(before, added, task, shownLimit);
    if (next === before) return;
    const onTop = next.findIndex((row) => row.id === before[0]?.id);
    put(next, onTop < 0 ? next.length : onTop);
  });

  return {
    rows,
    addedOnTop,
    filter,
    limitText,
    compared,
    load: () => load(),
    chooseTask(task: string) {
      setFilter(task);
      load(task);
    },
    setLimitText,
    open: (row: HistoryRow) => setCompared(row),
    close: () => setCompared(undefined),
  };
}

export type HistoryState = ReturnType<typeof useHistoryState>;
