// The History tab's rows, filter, limit and compared row, kept by the page.
import { useMemo, useState } from 'preact/hooks';
import { invoke } from '../../shell/api';
import type { Page } from '../page';
import type { HistoryRow } from '../types';
import { newestCall } from '../newest_call';
import { limitArg } from './history_format';

export function useHistoryState(page: Page) {
  const [rows, setRows] = useState<HistoryRow[]>([]);
  const [filter, setFilter] = useState('');
  const [limitText, setLimitText] = useState('50');
  const [compared, setCompared] = useState<HistoryRow | undefined>(undefined);

  // Only the newest call's rows match the filter and limit on screen.
  const historyCall = useMemo(newestCall, []);

  const limit = limitText.trim() === '' ? 0 : Number(limitText);

  const load = (task = filter, rowLimit = limit) => {
    const name = task.trim();
    const newest = historyCall();
    return invoke<HistoryRow[]>('list_history', { limit: limitArg(rowLimit), task: name === '' ? null : name }).then(
      (answer) => {
        if (newest()) setRows(Array.isArray(answer) ? answer : []);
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
