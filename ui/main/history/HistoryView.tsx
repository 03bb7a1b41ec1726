import { useLayoutEffect, useRef } from 'preact/hooks';
import { Button } from '../../kit';
import { translateBackendMessage } from '../i18n/backend_text';
import type { Page } from '../page';
import { fileName, formatTime, isSaving, kb, sizeChange, sizeChangeText } from './history_format';
import type { HistoryState } from './history_state';

const COLUMNS = ['time', 'task', 'src', 'result', 'kbIn', 'kbOut', 'saved', 'status'];

export function HistoryView({ page, state }: { page: Page; state: HistoryState }) {
  const { t } = page;
  const body = useRef<HTMLTableSectionElement>(null);
  // Rows that join at the top push the others down: a user who has scrolled keeps looking at
  // the rows they were looking at.
  useLayoutEffect(() => {
    const added = state.addedOnTop;
    const scroller = body.current?.closest('.tw-content');
    if (added <= 0 || !body.current || !scroller || scroller.scrollTop <= 0) return;
    let height = 0;
    for (const row of [...body.current.rows].slice(0, added)) height += row.getBoundingClientRect().height;
    scroller.scrollTop += height;
  }, [state.rows]);
  return (
    <div class="tw-history">
      <div class="tw-toolbar">
        <label class="tw-inline-field">
          {t('hist.task')}
          <select value={state.filter} onChange={(event) => state.chooseTask(event.currentTarget.value)}>
            <option value="">{t('hist.all')}</option>
            {page.tasks.map((task) => (
              <option key={task.name} value={task.name}>
                {task.name}
              </option>
            ))}
          </select>
        </label>
        <label class="tw-inline-field">
          {t('hist.rows')}
          <input
            type="number"
            min={1}
            class="tw-rows-field"
            value={state.limitText}
            onInput={(event) => state.setLimitText(event.currentTarget.value)}
            onBlur={state.load}
          />
        </label>
        <Button small onClick={state.load}>
          {t('hist.refresh')}
        </Button>
      </div>
      <div class="tw-tablebox">
        <table class="tw-table">
          <thead>
            <tr>
              {COLUMNS.map((column) => (
                <th key={column}>{t(`hist.th.${column}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody ref={body}>
            {state.rows.length === 0 ? (
              <tr class="tw-table__empty">
                <td colSpan={COLUMNS.length}>
                  <div class="tw-empty">
                    <span>{t('hist.empty')}</span>
                    <Button small onClick={page.showTasks}>
                      {t('hist.goTasks')}
                    </Button>
                  </div>
                </td>
              </tr>
            ) : (
              state.rows.map((row, index) => {
                // A failed file has no result: no size out, nothing saved.
                const failed = row.status === 'fail';
                const change = sizeChange(row.orig_bytes, row.result_bytes);
                return (
                <tr
                  key={row.id ?? `at-${index}`}
                  class="tw-table__row"
                  title={row.src}
                  tabIndex={0}
                  onClick={() => state.open(row)}
                  onKeyDown={(event) => {
                    // A row opens from the keyboard as it does under the mouse.
                    if (event.key !== 'Enter' && event.key !== ' ') return;
                    event.preventDefault();
                    state.open(row);
                  }}
                >
                  <td class="tw-nowrap">{formatTime(row.ts, page.lang)}</td>
                  <td>{row.task}</td>
                  <td title={row.src}>{fileName(row.src)}</td>
                  <td title={row.result}>{fileName(row.result)}</td>
                  <td class="tw-num">{kb(row.orig_bytes)}</td>
                  <td class="tw-num">{failed ? '' : kb(row.result_bytes)}</td>
                  <td class={!failed && isSaving(change) ? 'tw-num tw-saved' : 'tw-num'}>
                    {failed ? '' : sizeChangeText(change, page.t)}
                  </td>
                  <td class={row.status === 'ok' ? 'tw-ok' : row.status === 'fail' ? 'tw-fail' : undefined} title={translateBackendMessage(row.error, page.lang)}>
                    {row.status === 'ok' || row.status === 'fail' ? page.t(`hist.${row.status}`) : row.status}
                  </td>
                </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
