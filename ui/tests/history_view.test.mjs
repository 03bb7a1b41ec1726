// The History tab in Chromium against the real dispatcher: rows of real runs made in one time
// zone and shown in another, a database with the edge rows, the filter and the row limit, and
// the compare box over images that are there, moved or never made.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { argsOf, eventually, launchBrowser, openMainPage, ownProblems, startHost, toastTexts } from './pagehost.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'decode');
const RESIZE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'resize');
// The host writes its rows in New York time; the page shows them in Shanghai time (pagehost.mjs).
const HOST_TIME_ZONE = 'America/New_York';

const sql = (text) => `'${String(text).replaceAll("'", "''")}'`;

// Appends rows to the host's history database as another writer would.
function insertRows(dataDir, rows) {
  const values = rows.map((r) =>
    `(${[r.ts, r.task, r.src, r.result].map(sql).join(', ')}, ${r.orig_bytes}, ${r.result_bytes}, ${sql(r.status)}, ${sql(r.error)})`,
  );
  execFileSync('sqlite3', [join(dataDir, 'history.db')], {
    input:
      'INSERT INTO history (ts, task, src, result, orig_bytes, result_bytes, status, error) VALUES\n' +
      `${values.join(',\n')};\n`,
  });
}

// "2026-12-16 07:05:03-05:00" shown in Shanghai (+08:00, no summer time) as en-US writes it.
function inShanghai(ts) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d)$/.exec(ts);
  assert.ok(m, `a row of a real run carries its offset: ${ts}`);
  const offset = (m[7] === '-' ? -1 : 1) * (Number(m[8]) * 60 + Number(m[9]));
  const utc = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) - offset * 60_000;
  const d = new Date(utc + 8 * 3_600_000);
  const two = (n) => String(n).padStart(2, '0');
  return (
    `${two(d.getUTCMonth() + 1)}/${two(d.getUTCDate())}/${d.getUTCFullYear()}, ` +
    `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`
  );
}

const cells = (page) =>
  page.$$eval('.tw-table tbody tr', (rows) => rows.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));

describe('history view', () => {
  let browser;
  let host;
  let alpha;
  let realRows;
  const pages = [];

  before(async () => {
    browser = await launchBrowser();
    host = await startHost({ TZ: HOST_TIME_ZONE });
    alpha = { watch: join(host.root, 'alpha-in'), output: join(host.root, 'alpha-out') };
    mkdirSync(alpha.watch);
    mkdirSync(alpha.output);
    assert.equal((await host.invoke('create_task', { name: 'alpha', ...alpha })).status, 200);
    // Older rows of a task the page does not list, enough to pass the backend's default count;
    // the first call makes the database.
    assert.deepEqual(await host.invoke('list_history', { limit: null, task: null }), { status: 200, value: [] });
    insertRows(host.dataDir, Array.from({ length: 55 }, (_, i) => ({
      ts: `2026-01-01 00:00:${String(i % 60).padStart(2, '0')}+00:00`,
      task: 'bulk',
      src: `/gone/bulk-${i}.jpg`,
      result: `/gone/bulk-${i}.webp`,
      orig_bytes: 4096,
      result_bytes: 1024,
      status: 'ok',
      error: '',
    })));

    copyFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'), join(alpha.watch, 'photo.jpg'));
    copyFileSync(join(FIXTURES, 'huge.png'), join(alpha.watch, 'huge.png'));
    const run = await host.invoke('run_task_now', { name: 'alpha' });
    // The huge picture's header claims more than may be decoded: it fails.
    assert.equal(run.status, 200);
    assert.deepEqual([run.value.processed, run.value.failed], [2, 1]);
    assert.deepEqual(run.value.failures.map((row) => [row.src, row.status]), [[join(alpha.watch, 'huge.png'), 'fail']]);
    realRows = (await host.invoke('list_history', { limit: 2, task: null })).value;

    const kept = join(alpha.watch, '_originals', 'photo.jpg');
    const made = join(alpha.output, readdirSync(alpha.output, { recursive: true }).find((f) => f.endsWith('.webp')));
    insertRows(host.dataDir, [
      { ts: 'not a time', task: 'edge', src: '/gone/odd.jpg', result: '', orig_bytes: 0, result_bytes: 0, status: 'ok', error: '' },
      { ts: '', task: 'edge', src: '/gone/empty.jpg', result: '/gone/empty.webp', orig_bytes: 1000, result_bytes: 1000, status: 'ok', error: '' },
      { ts: '2026-03-05 16:05:00+00:00', task: 'edge', src: '/gone/zero.jpg', result: '/gone/zero.webp', orig_bytes: 0, result_bytes: 10, status: 'ok', error: '' },
      { ts: '2026-03-05 14:07:09', task: 'edge', src: '/gone/c.jpg', result: '/gone/c.webp', orig_bytes: 1000, result_bytes: 1500, status: 'ok', error: '' },
      { ts: '2026-03-05 14:06:00+08:00', task: 'edge', src: '/gone/b.jpg', result: '', orig_bytes: 1000, result_bytes: 0, status: 'fail', error: 'decode failed: truncated\nsecond attempt: truncated' },
      { ts: '2026-03-05 14:07:09+08:00', task: 'alpha', src: kept, result: made, orig_bytes: 2000, result_bytes: 1000, status: 'ok', error: '' },
    ]);
  });

  after(async () => {
    for (const { page, problems } of pages) assert.deepEqual(ownProblems(problems), [], `problems of ${page.url()}`);
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  async function openHistory() {
    const opened = await openMainPage(browser, host);
    pages.push(opened);
    await host.request('DELETE', '/__test/calls');
    await opened.page.getByRole('tab', { name: 'History' }).click();
    await opened.page.locator('.tw-table__row').first().waitFor();
    return opened.page;
  }

  it('shows the edge rows and rows of real runs in the pinned time zone', async () => {
    const page = await openHistory();
    assert.deepEqual(await argsOf(host, 'list_history'), [{ limit: 50, task: null }]);
    const shown = await cells(page);
    assert.equal(shown.length, 50);
    // [Time, Task, Source, Result, KB in, KB out, Saved, Status], newest first.
    assert.deepEqual(shown.slice(0, 6), [
      ['03/05/2026, 14:07:09', 'alpha', 'photo.jpg', shown[0][3], '2.0 KB', '1.0 KB', '-50%', 'ok'],
      ['03/05/2026, 14:06:00', 'edge', 'b.jpg', '', '1.0 KB', '', '', 'fail'],
      ['03/05/2026, 22:07:09', 'edge', 'c.jpg', 'c.webp', '1.0 KB', '1.5 KB', 'grew 50%', 'ok'],
      ['03/06/2026, 00:05:00', 'edge', 'zero.jpg', 'zero.webp', '0.0 KB', '0.0 KB', '—', 'ok'],
      ['', 'edge', 'empty.jpg', 'empty.webp', '1.0 KB', '1.0 KB', '0%', 'ok'],
      ['not a time', 'edge', 'odd.jpg', '', '0.0 KB', '0.0 KB', '—', 'ok'],
    ]);
    assert.match(shown[0][3], /\.webp$/);
    // The failed row's status carries its error, every row its source path.
    const failed = page.locator('.tw-table__row').nth(1);
    assert.equal(await failed.locator('td').last().getAttribute('title'), 'decode failed: truncated\nsecond attempt: truncated');
    assert.equal(await failed.getAttribute('title'), '/gone/b.jpg');

    // The real runs, written with New York's offset, read in Shanghai's.
    const real = shown.slice(6, 8);
    assert.deepEqual(
      real.map((row) => [row[0], row[1], row[2], row[7]]),
      realRows.map((row) => [inShanghai(row.ts), 'alpha', row.src.split('/').pop(), row.status]),
    );
    assert.ok(realRows.every((row) => /-0[45]:00$/.test(row.ts)), JSON.stringify(realRows.map((r) => r.ts)));
  });

  it('sends the task filter and the row limit, and keeps the rows when the backend refuses the limit', async () => {
    const page = await openHistory();
    const select = page.getByRole('combobox', { name: 'Task' });
    const rows = page.getByRole('spinbutton', { name: 'Rows' });
    assert.deepEqual(await select.locator('option').allTextContents(), ['All', 'alpha']);

    // Choosing a task shows its rows at once.
    await select.selectOption('alpha');
    await eventually(async () => (await cells(page)).map((row) => row[1]), ['alpha', 'alpha', 'alpha']);
    await rows.fill('10');
    await rows.blur();
    // The host logs overlapping calls in whichever order it takes them; the next choice waits.
    await eventually(async () => (await argsOf(host, 'list_history')).length, 3);
    await select.selectOption('');
    await eventually(async () => (await cells(page)).length, 10);
    await rows.fill('');
    await rows.blur();
    await eventually(async () => (await cells(page)).length, 50);
    assert.deepEqual(await argsOf(host, 'list_history'), [
      { limit: 50, task: null },
      { limit: 50, task: 'alpha' },
      { limit: 10, task: 'alpha' },
      { limit: 10, task: null },
      { limit: null, task: null },
    ]);

    await rows.fill('2.5');
    await rows.blur();
    await eventually(async () => (await toastTexts(page)).length, 1);
    const [refused] = (await host.calls()).filter((c) => c.cmd === 'list_history' && !c.ok);
    assert.deepEqual(refused.args, { limit: 2.5, task: null });
    assert.deepEqual(await toastTexts(page), [`error: Failed to load history: ${refused.error}`]);
    assert.equal((await cells(page)).length, 50);
  });

  // [row, the Before side, the After side]: each side "image" when it loads, else its texts. A
  // failed file has no result: its reason stands in the result's place.
  const COMPARE_CASES = [
    [0, 'image', 'image'],
    [1, ['File no longer exists on disk', '/gone/b.jpg'], ['Processing failed: decode failed: truncated\nsecond attempt: truncated']],
  ];

  it('compares the images of a row through the asset scheme, and names the missing ones', async () => {
    const page = await openHistory();
    const box = page.getByRole('dialog', { name: 'Image comparison' });
    const side = (i) =>
      box.locator('.tw-side').nth(i).evaluate((el) => {
        const img = el.querySelector('img');
        if (img && img.complete && img.naturalWidth > 0) return 'image';
        if (img) return 'loading';
        return [...el.querySelectorAll('.tw-side__gone, .tw-side__path, .tw-side__reason')].map((x) => x.textContent);
      });
    for (const [index, before, after] of COMPARE_CASES) {
      await page.locator('.tw-table__row').nth(index).click();
      await box.waitFor();
      await eventually(() => Promise.all([side(0), side(1)]), [before, after]);
      await box.getByRole('button', { name: 'Close' }).click();
    }

    // A row of a real run: its source has since been moved into the originals folder, where
    // the box finds it.
    const k = realRows.findIndex((row) => row.src.endsWith('photo.jpg'));
    const real = realRows[k];
    assert.equal(real.original, join(alpha.watch, '_originals', 'photo.jpg'));
    await page.locator('.tw-table__row').nth(6 + k).click();
    await eventually(() => Promise.all([side(0), side(1)]), ['image', 'image']);
    const sizes = ` · ${(real.orig_bytes / 1024).toFixed(1)} KB → ${(real.result_bytes / 1024).toFixed(1)} KB`;
    assert.match(await box.locator('.tw-compare__sizes').textContent(), new RegExp(`^-\\d+%${sizes.replace(/\./g, '\\.')}$`));
    // A click on the mask closes the box.
    await page.locator('.tw-mask').click({ position: { x: 5, y: 5 } });
    assert.equal(await box.count(), 0);
  });

  it('shows each row the original its own run kept, and the missing-file text once it is deleted', async () => {
    // Two pictures of one name, one run after the other: the second is kept under a new name
    // beside the first. A third picture's kept original is then deleted by hand.
    copyFileSync(join(RESIZE, 'pattern.png'), join(alpha.watch, 'pic.png'));
    assert.deepEqual(await host.invoke('run_task_now', { name: 'alpha' }), { status: 200, value: { processed: 1, failed: 0, failures: [] } });
    copyFileSync(join(RESIZE, 'photo.png'), join(alpha.watch, 'pic.png'));
    copyFileSync(join(FIXTURES, 'grey8.png'), join(alpha.watch, 'deleted.png'));
    assert.deepEqual(await host.invoke('run_task_now', { name: 'alpha' }), { status: 200, value: { processed: 2, failed: 0, failures: [] } });
    const rows = (await host.invoke('list_history', { limit: 3, task: null })).value;
    const [first, second] = rows.filter((row) => row.src.endsWith('pic.png')).reverse();
    const deleted = rows.find((row) => row.src.endsWith('deleted.png'));
    assert.equal(first.original, join(alpha.watch, '_originals', 'pic.png'));
    assert.equal(dirname(second.original), join(alpha.watch, '_originals'));
    assert.notEqual(second.original, first.original);
    rmSync(deleted.original);

    const page = await openHistory();
    const box = page.getByRole('dialog', { name: 'Image comparison' });
    // The Before side: the picture's width when it loads, else its texts.
    const before = () =>
      box.locator('.tw-side').first().evaluate((el) => {
        const img = el.querySelector('img');
        const path = el.querySelector('.tw-side__path')?.textContent;
        if (img && img.complete && img.naturalWidth > 0) return [img.naturalWidth, path];
        if (img) return 'loading';
        return [el.querySelector('.tw-side__gone').textContent, path];
      });
    const CASES = [
      [second, [97, second.original]],
      [first, [120, first.original]],
      [deleted, ['File no longer exists on disk', deleted.original]],
    ];
    for (const [row, shown] of CASES) {
      await page.locator('.tw-table__row').nth(rows.indexOf(row)).click();
      await box.waitFor();
      await eventually(before, shown);
      await box.getByRole('button', { name: 'Close' }).click();
    }
  });

  it('shows a failed file where it now lies and why it failed, and no saving', async () => {
    // The first half of a picture: the engine fails it twice and quarantines it.
    const bytes = readFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'));
    writeFileSync(join(alpha.watch, 'cut.jpg'), bytes.subarray(0, Math.floor(bytes.length / 2)));
    const run = await host.invoke('run_task_now', { name: 'alpha' });
    assert.deepEqual([run.status, run.value.processed, run.value.failed], [200, 1, 1]);
    const [row] = (await host.invoke('list_history', { limit: 1, task: null })).value;
    assert.deepEqual(run.value.failures, [row]);
    assert.equal(row.status, 'fail');
    assert.equal(row.original, join(alpha.watch, '_kestrane_failed', 'cut.jpg'));

    const page = await openHistory();
    const first = page.locator('.tw-table__row').first();
    // No size out, no saving.
    assert.deepEqual(await first.locator('td').allTextContents().then((c) => [c[2], c[5], c[6], c[7]]), ['cut.jpg', '', '', 'fail']);
    await first.click();
    const box = page.getByRole('dialog', { name: 'Image comparison' });
    const before = box.locator('.tw-side').first();
    await eventually(
      () => before.evaluate((el) => [el.querySelector('img')?.naturalWidth > 0, el.querySelector('.tw-side__path').textContent]),
      [true, row.original],
    );
    const after = box.locator('.tw-side').nth(1);
    assert.equal(await after.locator('img, .tw-side__gone').count(), 0);
    // Both attempts failed the same way: the reason is said once.
    assert.equal(
      await after.locator('.tw-side__reason').textContent(),
      `Processing failed: Failed to decode: ${join(alpha.watch, 'cut.jpg')}: Premature end of JPEG file`,
    );
    assert.equal(await box.locator('.tw-compare__sizes').textContent(), `${(row.orig_bytes / 1024).toFixed(1)} KB`);
  });
});
