// The History tab's rows, filter, limit and compared row, kept by the page.
import { useRef, useState } from 'preact/hooks';
import { invoke } from '../../shell/api';
import type { Page } from '../page';
import type { HistoryRow } from '../types';
import { limitArg } from './history_format';

export function useHistoryState(page: Page) {
  const [rows, setRows] = useState<HistoryRow[]>([]);
  const [filter, setFilter] = useState('');
  const [limitText, setLimitText] = useState('50');
  const [compared, setCompared] = useState<HistoryRow | undefined>(undefined);

  // The backend answers concurrent calls in any order; only the newest call's rows match the
  // filter and limit on screen.
  const latest = useRef(0);

  const limit = limitText.trim() === '' ? 0 : Number(limitText);

  const load = (task = filter, rowLimit = limit) => {
    const name = task.trim();
    const call = ++latest.current;
    return invoke<HistoryRow[]>('list_history', { limit: limitArg(rowLimit), task: name === '' ? null : name }).then(
      (answer) => {
        if (call === latest.current) setRows(Array.isArray(answer) ? answer : []);
      },
      (reason) => page.toast('error', page.t('err.historyFail', { err: page.message(reason) })),
    );
  };

  return {
    rows,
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
