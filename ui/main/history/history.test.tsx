// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../shell/api';
import { MainPage } from '../MainPage';
import { byText, click, fakeBackend, flush, mount, type } from '../test_harness';
import type { HistoryRow } from '../types';
import { langStore } from '../i18n';
import { fileName, formatTime, isSaving, kb, limitArg, sizeChange, sizeChangeText } from './history_format';

afterEach(() => setTransport(undefined));

// happy-dom's images have no `onload` property, by which Preact tells the name of the event an
// `onLoad` handler listens to; a browser's have.
if (!('onload' in HTMLImageElement.prototype))
  Object.defineProperty(HTMLImageElement.prototype, 'onload', { value: null, writable: true, configurable: true });

describe('history cells', () => {
  it.each([
    [0, 0, '—'],
    [0, 500, '—'],
    [2000, 1000, '-50%'],
    [1000, 1500, 'grew 50%'],
    [1000, 0, '-100%'],
    [1000, 1000, '0%'],
    [1000, 1004, '0%'],
    [1000, 995, '-1%'],
    [1000, 1005, '0%'],
    [1000, 1006, 'grew 1%'],
    [1000, 1780, 'grew 78%'],
  ])('saving of %i → %i bytes reads %s', (orig, result, text) => {
    langStore.setLang('en');
    expect(sizeChangeText(sizeChange(orig, result), langStore.t)).toBe(text);
    // Only a smaller result is a saving, shown in the colour of success.
    expect(isSaving(sizeChange(orig, result))).toBe(text.startsWith('-'));
  });

  it('writes sizes in KB with one decimal and file names after the last separator', () => {
    expect(kb(1536)).toBe('1.5 KB');
    expect(kb(0)).toBe('0.0 KB');
    expect(fileName('/a/b/c.jpg')).toBe('c.jpg');
    expect(fileName('C:\\pics\\d.png')).toBe('d.png');
    expect(fileName('plain')).toBe('plain');
    expect(fileName('')).toBe('');
  });

  it.each([
    ['2026-03-05 14:07:09+08:00', 'en', '03/05/2026, 06:07:09'],
    ['2026-03-05 14:07:09-02:30', 'de', '05.03.2026, 16:37:09'],
    ['2026-03-05 14:07:09+08:00', 'ja', '2026/03/05 06:07:09'],
    ['2026-03-05 14:07:09+08:00', 'es', '05/03/2026, 06:07:09'],
    ['2026-03-05 00:30:00', 'en', '03/05/2026, 00:30:00'],
    ['2026-03-05 14:07:09+08:00', 'zh', '2026/03/05 06:07:09'],
    ['', 'en', ''],
    ['yesterday', 'en', 'yesterday'],
    ['2026-13-45 99:99:99+08:00', 'en', '2026-13-45 99:99:99+08:00'],
  ] as const)('reads %s on a %s page', (ts, lang, shown) => {
    expect(formatTime(ts, lang, 'UTC')).toBe(shown);
  });

  it('sends a row limit above 0 unchanged and anything else as null', () => {
    expect([10, 2.5, 0, -3, Number.NaN, Infinity].map(limitArg)).toEqual([10, 2.5, null, null, null, null]);
  });
});

const ROWS: HistoryRow[] = [
  {
    ts: '2026-03-05 14:07:09+08:00',
    task: 'pics',
    src: '/in/a.jpg',
    result: '/out/a.webp',
    orig_bytes: 2048,
    result_bytes: 1024,
    status: 'ok',
    error: '',
  },
  {
    ts: '2026-03-05 14:06:00+08:00',
    task: 'pics',
    src: '/in/b.jpg',
    result: '',
    orig_bytes: 1000,
    result_bytes: 0,
    status: 'fail',
    error: 'decode failed',
  },
];

const tasks = [
  { name: 'pics', watch: '/in', output: '/out', enabled: true, recursive: false, script_status: 'ok' },
  { name: 'scans', watch: '/s', output: '/so', enabled: true, recursive: false, script_status: 'ok' },
];

async function openHistory(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const backend = fakeBackend({ list_tasks: () => tasks, list_history: () => ROWS, ...handlers });
  await mount(<MainPage />);
  expect(backend.count('list_history')).toBe(0);
  await click(byText(document, 'button', 'History'));
  return backend;
}

const cells = () =>
  [...document.querySelectorAll('.tw-table tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));

describe('history view', () => {
  it('loads when opened and shows each row', async () => {
    const backend = await openHistory();
    expect(backend.argsOf('list_history')).toEqual([{ limit: 50, task: null }]);
    const rows = cells();
    expect(rows[0].slice(1)).toEqual(['pics', 'a.jpg', 'a.webp', '2.0 KB', '1.0 KB', '-50%', 'ok']);
    // A failed file has no result: no size out and no percentage.
    expect(rows[1].slice(1)).toEqual(['pics', 'b.jpg', '', '1.0 KB', '', '', 'fail']);
    expect(document.querySelectorAll('.tw-table tbody tr')[1].querySelector('td:last-child')!.getAttribute('title')).toBe(
      'decode failed',
    );
  });

  // [page language, the Status cell, its tooltip]
  it.each([
    ['en', 'fail', 'save.dir must not contain "..": "../x" (first error: save.dir must not contain "..": "../y")'],
    ['es', 'Error', 'save.dir no puede contener "..": "../x" (primer error: save.dir no puede contener "..": "../y")'],
    ['zh', '失败', 'save.dir 不能含有 "..": "../x"（首次错误: save.dir 不能含有 "..": "../y"）'],
  ])('gives a failed row its status and error in the %s page language', async (lang, shown, tooltip) => {
    const error = 'save.dir must not contain "..": "../x" (first error: save.dir must not contain "..": "../y")';
    fakeBackend({ list_tasks: () => tasks, list_history: () => [{ ...ROWS[1], error }] });
    await mount(<MainPage />, lang);
    await click(document.querySelectorAll<HTMLElement>('[role="tab"]')[1]);
    const status = document.querySelector('.tw-table tbody tr td:last-child')!;
    expect(status.textContent).toBe(shown);
    expect(status.getAttribute('title')).toBe(tooltip);
  });

  it('reloads with the chosen task at once, and with the limit when the field is left', async () => {
    const backend = await openHistory();
    const select = document.querySelector('select')!;
    await act(() => {
      select.value = 'pics';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    const field = document.querySelector<HTMLInputElement>('input[type="number"]')!;
    await type(field, '10');
    await act(() => {
      field.dispatchEvent(new FocusEvent('blur'));
    });
    await type(field, '');
    await act(() => {
      field.dispatchEvent(new FocusEvent('blur'));
    });
    await act(() => {
      select.value = '';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(backend.argsOf('list_history')).toEqual([
      { limit: 50, task: null },
      { limit: 50, task: 'pics' },
      { limit: 10, task: 'pics' },
      { limit: null, task: 'pics' },
      { limit: null, task: null },
    ]);
  });

  it('shows the rows of the newest reload when an older one answers last', async () => {
    const backend = await openHistory();
    let answerOlder: (rows: unknown) => void = () => undefined;
    backend.handlers.list_history = (args) =>
      args.task === 'scans' ? new Promise((resolve) => (answerOlder = resolve)) : ROWS.slice(0, 1);
    const select = document.querySelector('select')!;
    for (const value of ['scans', '']) {
      await act(() => {
        select.value = value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
    }
    await flush();
    expect(cells()).toHaveLength(1);
    await act(() => answerOlder(ROWS));
    await flush();
    expect(cells()).toHaveLength(1);
    expect(cells()[0][2]).toBe('a.jpg');
  });

  it('keeps the rows shown when a reload fails', async () => {
    const backend = await openHistory();
    backend.handlers.list_history = () => {
      throw 'limit: not a whole number';
    };
    const field = document.querySelector<HTMLInputElement>('input[type="number"]')!;
    await type(field, '2.5');
    await act(() => {
      field.dispatchEvent(new FocusEvent('blur'));
    });
    await flush();
    expect(backend.argsOf('list_history')[1]).toEqual({ limit: 2.5, task: null });
    expect(cells()).toHaveLength(2);
    expect(document.querySelector('.tw-toast')!.textContent).toBe('Failed to load history: limit: not a whole number');
  });

  it('offers the way to the tasks when there are no rows', async () => {
    await openHistory({ list_history: () => [] });
    expect(document.querySelector('.tw-table tbody td')!.getAttribute('colspan')).toBe('8');
    await click(byText(document, 'button', 'Go to tasks'));
    expect(document.querySelector('.tw-tab--active')!.textContent).toBe('Tasks');
  });

  it('compares through the asset scheme and shows the missing-file text for a gone image', async () => {
    await openHistory();
    await click(document.querySelectorAll<HTMLElement>('.tw-table__row')[0]);
    const images = [...document.querySelectorAll<HTMLImageElement>('.tw-side__img')];
    expect(images.map((img) => img.getAttribute('src'))).toEqual([
      'asset://localhost/%2Fin%2Fa.jpg',
      'asset://localhost/%2Fout%2Fa.webp',
    ]);
    expect(images.map((img) => img.alt)).toEqual(['/in/a.jpg', '/out/a.webp']);
    expect(document.querySelector('.tw-compare__sizes')!.textContent).toBe('-50% · 2.0 KB → 1.0 KB');
    await act(() => {
      images[0].dispatchEvent(new Event('error'));
    });
    const sides = [...document.querySelectorAll('.tw-side')];
    expect(sides[0].querySelector('.tw-side__gone')!.textContent).toBe('File no longer exists on disk');
    expect(sides[0].querySelector('.tw-side__path')!.textContent).toBe('/in/a.jpg');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flush();
    expect(document.querySelector('.tw-mask')).toBeNull();
  });

  it('says that a picture loads until it has, and the size of one drawn too small to see', async () => {
    await openHistory();
    await click(document.querySelectorAll<HTMLElement>('.tw-table__row')[0]);
    const sides = () => [...document.querySelectorAll('.tw-side')];
    for (const side of sides()) {
      expect(side.querySelector('.tw-side__loading')!.textContent).toBe('Loading the picture…');
      expect(side.querySelector('.tw-side__frame')!.getAttribute('aria-busy')).toBe('true');
    }
    // [side, natural size, drawn size, the note under it]
    const cases: Array<[number, [number, number], [number, number], string | undefined]> = [
      [0, [4000, 4], [400, 2.4], '4000 × 4 pixels: too small to see here'],
      [1, [800, 600], [400, 300], undefined],
    ];
    for (const [at, [naturalWidth, naturalHeight], [width, height], note] of cases) {
      const img = sides()[at].querySelector('img')!;
      Object.defineProperties(img, { naturalWidth: { value: naturalWidth }, naturalHeight: { value: naturalHeight } });
      img.getBoundingClientRect = () => ({ width, height }) as DOMRect;
      await act(() => {
        img.dispatchEvent(new Event('load'));
      });
      const side = sides()[at];
      expect(side.querySelector('.tw-side__loading'), `side ${at}`).toBeNull();
      expect(side.querySelector('.tw-side__frame')!.getAttribute('aria-busy')).toBe('false');
      expect(side.querySelector('img')!.classList.contains('tw-side__img--loading')).toBe(false);
      expect(side.querySelector('.tw-side__note')?.textContent, `side ${at}`).toBe(note);
    }
  });

  it('says in words, and not in the colour of success, that a result grew', async () => {
    await openHistory({ list_history: () => [{ ...ROWS[0], orig_bytes: 1000, result_bytes: 1780 }, ROWS[0]] });
    const saved = [...document.querySelectorAll('.tw-table tbody tr')].map((tr) => tr.querySelectorAll('td')[6]);
    expect(saved.map((td) => [td.textContent, td.classList.contains('tw-saved')])).toEqual([
      ['grew 78%', false],
      ['-50%', true],
    ]);
    await click(document.querySelectorAll<HTMLElement>('.tw-table__row')[0]);
    expect(document.querySelector('.tw-compare__sizes')!.textContent).toBe('grew 78% · 1.0 KB → 1.7 KB');
  });

  // [the row's original fields, the Before image's path or the missing-file text, the path line]
  it.each([
    [{ original: '/in/_originals/a-1.jpg', original_gone: false }, '/in/_originals/a-1.jpg', '/in/_originals/a-1.jpg'],
    [{ original: '/in/_originals/a.jpg', original_gone: true }, 'File no longer exists on disk', '/in/_originals/a.jpg'],
    [{}, '/in/a.jpg', '/in/a.jpg'],
  ])('shows the original the backend names: %j', async (fields, before, pathLine) => {
    await openHistory({ list_history: () => [{ ...ROWS[0], ...fields }] });
    await click(document.querySelectorAll<HTMLElement>('.tw-table__row')[0]);
    const side = document.querySelectorAll('.tw-side')[0];
    const shown = side.querySelector('img')?.alt ?? side.querySelector('.tw-side__gone')!.textContent;
    expect([shown, side.querySelector('.tw-side__path')!.textContent]).toEqual([before, pathLine]);
    // The source column and the head still name the file the row was made for.
    expect(document.querySelector('.tw-compare__file')!.textContent).toBe('pics · a.jpg');
  });

  it('shows a failed file where it now lies, and why it failed in place of a result', async () => {
    const failed = { ...ROWS[1], original: '/in/_kestrane_failed/b.jpg', error: '试跑失败: bad (first error: bad)' };
    await openHistory({ list_history: () => [ROWS[0], failed] });
    await click(document.querySelectorAll<HTMLElement>('.tw-table__row')[1]);
    const [before, after] = [...document.querySelectorAll('.tw-side')];
    expect(before.querySelector('img')!.getAttribute('src')).toBe('asset://localhost/%2Fin%2F_kestrane_failed%2Fb.jpg');
    expect(before.querySelector('.tw-side__path')!.textContent).toBe('/in/_kestrane_failed/b.jpg');
    expect(after.querySelector('img')).toBeNull();
    expect(after.querySelector('.tw-side__gone')).toBeNull();
    expect(after.querySelector('.tw-side__reason')!.textContent).toBe('Processing failed: Dry run failed: bad (first error: bad)');
    expect(document.querySelector('.tw-compare__sizes')!.textContent).toBe('1.0 KB');
    await click(document.querySelector<HTMLElement>('.tw-mask')!);
    expect(document.querySelector('.tw-mask')).toBeNull();
  });
});

describe('rows written meanwhile', () => {
  const row = (id: number, task = 'pics'): HistoryRow => ({ ...ROWS[0], id, task, src: `/in/${id}.jpg` });
  const sources = () => cells().map((r) => r[2]);
  const emit = (backend: ReturnType<typeof fakeBackend>, rows: HistoryRow[]) =>
    act(() => backend.hub.dispatch({ event: 'history-added', payload: { rows } }));

  it('join at the top by themselves, once each, within the filter and the row limit', async () => {
    const backend = await openHistory({ list_history: () => [row(3), row(2), row(1)] });
    await emit(backend, [row(4), row(5, 'scans')]);
    expect(sources()).toEqual(['5.jpg', '4.jpg', '3.jpg', '2.jpg', '1.jpg']);
    // A row the table holds already is not added again.
    await emit(backend, [row(4)]);
    expect(sources()).toHaveLength(5);
    expect(backend.argsOf('list_history')).toHaveLength(1);

    const select = document.querySelector('select')!;
    backend.handlers.list_history = () => [row(4), row(3)];
    await act(() => {
      select.value = 'pics';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    await emit(backend, [row(6, 'scans'), row(7)]);
    expect(sources()).toEqual(['7.jpg', '4.jpg', '3.jpg']);

    const field = document.querySelector<HTMLInputElement>('input[type="number"]')!;
    await type(field, '2');
    await act(() => {
      field.dispatchEvent(new FocusEvent('blur'));
    });
    await flush();
    await emit(backend, [row(8)]);
    expect(sources()).toEqual(['8.jpg', '4.jpg']);
  });

  it('written while a load is on its way join its answer', async () => {
    const backend = await openHistory({ list_history: () => [row(1)] });
    let answer: (rows: unknown) => void = () => undefined;
    backend.handlers.list_history = () => new Promise((resolve) => (answer = resolve));
    await click(byText(document, 'button', 'Refresh'));
    // One row the answer has, one it lacks: written after the query ran.
    await emit(backend, [row(2), row(3)]);
    await act(() => answer([row(2), row(1)]));
    await flush();
    expect(sources()).toEqual(['3.jpg', '2.jpg', '1.jpg']);
  });

  it('keep the selected row and the compared one', async () => {
    const backend = await openHistory({ list_history: () => [row(2), row(1)] });
    const second = document.querySelectorAll<HTMLElement>('.tw-table__row')[1];
    second.focus();
    await click(second);
    await emit(backend, [row(3)]);
    expect(document.querySelector('.tw-compare__file')!.textContent).toBe('pics · 1.jpg');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flush();
    // The same row element, now third, gets the focus back.
    expect(document.querySelectorAll('.tw-table__row')[2]).toBe(second);
    expect(document.activeElement).toBe(second);
    expect(sources()).toEqual(['3.jpg', '2.jpg', '1.jpg']);
  });
});
