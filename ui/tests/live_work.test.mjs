// The work as it happens, in Chromium against the page-test host running a real engine: a first
// run from new folders to both pictures in the compare box, the cards' counts of files waiting
// and done, and History taking new rows in without moving what the user looks at.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { argsOf, eventually, mainPageSuite, makeTask, templateListDrawn } from './pagehost.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'decode');
// Settling, decoding and encoding under the sanitizers on a loaded machine can take long.
const WORK = 90_000;

// A picture arrives whole, as a copy finished elsewhere and moved in does.
let drops = 0;
function drop(host, folder, name, fixture = 'jpeg_few_scans.jpg') {
  const staged = join(host.root, `staged-${++drops}`);
  copyFileSync(join(FIXTURES, fixture), staged);
  renameSync(staged, join(folder, name));
}

const cardOf = (page, name) => page.locator('.tw-card', { has: page.locator('.tw-card__name', { hasText: name }) });
const stats = (page, name) => cardOf(page, name).locator('.tw-card__stat').allTextContents();

async function startEngine(page) {
  await page.locator('.tw-enginebar').getByRole('button', { name: 'Start' }).click();
  await page.locator('.tw-enginebar').getByRole('button', { name: 'Pause' }).waitFor();
}

describe('the work as it happens', () => {
  const { host, open } = mainPageSuite();

  it('shows a first run from new folders to the compare box without a Refresh', async () => {
    const h = await host();
    const page = await open(h);
    // Folders the user types in that do not exist yet.
    const watch = join(h.root, 'fresh', 'in');
    const output = join(h.root, 'fresh', 'out');
    await page.getByRole('button', { name: 'New Task' }).click();
    await templateListDrawn(page);
    await page.getByRole('button', { name: 'Start blank' }).click();
    await page.locator('#blank-name').fill('first');
    await page.locator('#blank-watch').fill(watch);
    await page.locator('#blank-output').fill(output);
    await page.locator('.tw-form').getByRole('button', { name: 'Create' }).click();
    await cardOf(page, 'first').waitFor();
    assert.deepEqual(await stats(page, 'first'), ['0 done today', '0 failed today']);

    // The engine watches the watch folder from its start; it makes the output folder itself.
    mkdirSync(watch, { recursive: true });
    await startEngine(page);
    await page.getByRole('tab', { name: 'History' }).click();
    await page.locator('.tw-table__empty').waitFor();
    drop(h, watch, 'harbour.jpg');

    const row = page.locator('.tw-table__row').first();
    await row.waitFor({ timeout: WORK });
    assert.equal(await row.locator('td').nth(2).textContent(), 'harbour.jpg');
    assert.deepEqual(await argsOf(h, 'list_history'), [{ limit: 50, task: null }], 'no reload for the new row');

    await row.click();
    const box = page.getByRole('dialog', { name: 'Image comparison' });
    await eventually(
      () => box.locator('.tw-side').evaluateAll((sides) => sides.map((side) => side.querySelector('img')?.naturalWidth > 0)),
      [true, true],
    );
    assert.equal(await box.locator('.tw-side__gone').count(), 0);
    await page.keyboard.press('Escape');

    await page.getByRole('tab', { name: 'Tasks' }).click();
    // The move of the picture into the originals folder may be reported once more before the
    // engine forgets it.
    await eventually(() => stats(page, 'first'), ['1 done today', '0 failed today'], WORK);
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
  });

  it('counts the files waiting on each card while the engine is paused, and the day\'s outcomes once done', async () => {
    const h = await host();
    const { watch } = await makeTask(h, 'busy');
    await makeTask(h, 'idle');
    const page = await open(h);
    await startEngine(page);
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Pause' }).click();
    await page.locator('.tw-enginebar', { hasText: 'Paused' }).waitFor();

    drop(h, watch, 'a.jpg');
    drop(h, watch, 'b.jpg');
    // Half a picture: its header reads, its data runs out, and it fails.
    copyFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'), join(h.root, 'whole.jpg'));
    execFileSync('truncate', ['-s', '16000', join(h.root, 'whole.jpg')]);
    renameSync(join(h.root, 'whole.jpg'), join(watch, 'cut.jpg'));
    await eventually(() => stats(page, 'busy'), ['0 done today', '0 failed today', '3 waiting'], WORK);
    assert.deepEqual(await stats(page, 'idle'), ['0 done today', '0 failed today']);
    const failed = cardOf(page, 'busy').locator('.tw-card__stat--failed');
    assert.equal(await failed.count(), 0);

    await page.locator('.tw-enginebar').getByRole('button', { name: 'Resume' }).click();
    await eventually(() => stats(page, 'busy'), ['2 done today', '1 failed today'], WORK);
    // A failure stands out.
    assert.equal(await failed.textContent(), '1 failed today');
    assert.deepEqual(await argsOf(h, 'get_task_activity'), [{}], 'asked once at start, then told');
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
  });

  it('counts no file waiting once Process Now has taken them while the engine is paused', async () => {
    const h = await host();
    const { watch } = await makeTask(h, 'paused');
    const page = await open(h);
    await startEngine(page);
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Pause' }).click();
    await page.locator('.tw-enginebar', { hasText: 'Paused' }).waitFor();
    for (const name of ['a.jpg', 'b.jpg', 'c.jpg']) drop(h, watch, name);
    await eventually(() => stats(page, 'paused'), ['0 done today', '0 failed today', '3 waiting'], WORK);

    await cardOf(page, 'paused').getByRole('button', { name: 'Process Now' }).click();
    // The files went through Process Now, not through the paused engine: none waits any more.
    await eventually(() => stats(page, 'paused'), ['3 done today', '0 failed today'], WORK);
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
  });

  it('takes new rows into History without moving the rows in view or the focus', async () => {
    const h = await host();
    const { watch } = await makeTask(h, 'photos');
    // Rows enough for the table to scroll.
    assert.equal((await h.invoke('list_history')).status, 200);
    const values = Array.from(
      { length: 60 },
      (_, i) => `('2026-03-01 10:00:${String(i).padStart(2, '0')}+08:00', 'photos', '/old/${i}.jpg', '/old/${i}.webp', 2048, 1024, 'ok', '')`,
    );
    execFileSync('sqlite3', [join(h.dataDir, 'history.db')], {
      input: `INSERT INTO history (ts, task, src, result, orig_bytes, result_bytes, status, error) VALUES ${values.join(',')};\n`,
    });
    await h.request('DELETE', '/__test/calls');
    const page = await open(h);
    // Started first: the engine bar is at the top, out of view once the user has scrolled.
    await startEngine(page);
    await page.getByRole('tab', { name: 'History' }).click();
    const rows = page.locator('.tw-table__row');
    await rows.nth(49).waitFor();
    // The user has scrolled down to a row and holds the keyboard focus on it.
    const watched = await rows.nth(20).elementHandle();
    await watched.scrollIntoViewIfNeeded();
    await watched.focus();
    const place = () => watched.evaluate((el) => Math.round(el.getBoundingClientRect().top));
    const before = await place();
    assert.ok(await page.locator('.tw-content').evaluate((el) => el.scrollTop > 0), 'the view is scrolled');

    drop(h, watch, 'new.jpg');
    await eventually(() => rows.first().locator('td').nth(2).textContent(), 'new.jpg', WORK);
    assert.equal(await rows.count(), 50, 'the newest rows as many as asked for');
    assert.equal(await watched.evaluate((el) => el.cells[2].textContent), '39.jpg', 'the same row, one place further down');
    assert.equal(await rows.nth(21).evaluate((el, same) => el === same, watched), true);
    assert.equal(await place(), before);
    assert.equal(await watched.evaluate((el) => el === document.activeElement), true);
    assert.equal((await argsOf(h, 'list_history')).length, 1);
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
  });
});
