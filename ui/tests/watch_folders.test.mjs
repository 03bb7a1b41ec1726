// Watch folders that are not plain folders yet, in Chromium against the page-test host running a
// real engine: a creation that makes the folders typed in and says so, a card that says its
// watch folder is missing until the engine watches it, another user's link refused on the card
// and by Process Now, and a share whose card says how often it is checked.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, renameSync, symlinkSync, lchownSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { eventually, mainPageSuite, templateListDrawn, toastTexts } from './pagehost.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'decode');
// Settling, decoding and encoding under the sanitizers on a loaded machine can take long.
const WORK = 90_000;

const cardOf = (page, name) => page.locator('.tw-card', { has: page.locator('.tw-card__name', { hasText: name }) });
const watchLine = (page, name) => cardOf(page, name).locator('.tw-card__status .tw-card__watch');

async function createTask(host, name, watch, output) {
  const created = await host.invoke('create_task', { name, watch, output });
  assert.equal(created.status, 200, JSON.stringify(created.value));
}

describe('watch folders', () => {
  const { host, open } = mainPageSuite();

  it('makes the folders a new task names and says so', async () => {
    const h = await host();
    const page = await open(h);
    const watch = join(h.root, 'typed', 'in');
    const output = join(h.root, 'typed', 'out');
    await page.getByRole('button', { name: 'New Task' }).click();
    await templateListDrawn(page);
    await page.getByRole('button', { name: 'Start blank' }).click();
    await page.locator('#blank-name').fill('typed');
    await page.locator('#blank-watch').fill(watch);
    await page.locator('#blank-output').fill(output);
    await page.locator('.tw-form').getByRole('button', { name: 'Create' }).click();
    await cardOf(page, 'typed').waitFor();
    assert.deepEqual(await toastTexts(page), [
      `ok: Task "typed" created. A default script was generated — click "Edit Script" to customize it. Created the folders: ${watch}, ${output}.`,
    ]);
    assert.ok(existsSync(watch) && existsSync(output));
    assert.equal(await watchLine(page, 'typed').count(), 0);
  });

  it('says a watch folder is missing until it appears, and the engine then takes what lands in it', async () => {
    const h = await host();
    const watch = join(h.root, 'later', 'in');
    await createTask(h, 'later', watch, join(h.root, 'later', 'out'));
    const page = await open(h);
    await eventually(
      () => watchLine(page, 'later').allTextContents(),
      ['Watch folder not found: it is watched as soon as it appears'],
    );
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Start' }).click();
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Pause' }).waitFor();

    mkdirSync(watch, { recursive: true });
    await eventually(() => watchLine(page, 'later').count(), 0);
    const staged = join(h.root, 'staged.jpg');
    copyFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'), staged);
    renameSync(staged, join(watch, 'harbour.jpg'));
    await eventually(
      () => cardOf(page, 'later').locator('.tw-card__stat').allTextContents(),
      ['1 done today', '0 failed today'],
      WORK,
    );
    await page.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
  });

  it("refuses another user's link on the card and through Process Now, in the page's language", async () => {
    const h = await host();
    const real = join(h.root, 'real');
    const link = join(h.root, 'shared');
    mkdirSync(real);
    copyFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'), join(real, 'bait.jpg'));
    symlinkSync(real, link);
    lchownSync(link, 4242, 4242);
    await createTask(h, 'shared', link, join(h.root, 'out'));
    const page = await open(h, { storage: { 'tidewell.lang': 'de' } });
    const refusal = `Der überwachte Ordner ${link} ist eine symbolische Verknüpfung eines anderen Benutzers (uid 4242) und wird daher nicht verfolgt`;
    await eventually(() => watchLine(page, 'shared').allTextContents(), [
      `Überwachter Ordner wird nicht überwacht: ${refusal}`,
    ]);
    await cardOf(page, 'shared').getByRole('button', { name: 'Jetzt verarbeiten' }).click();
    await eventually(
      async () => (await toastTexts(page)).some((text) => text.includes(refusal)),
      true,
    );
    assert.ok(existsSync(join(real, 'bait.jpg')));
    assert.ok(!existsSync(join(real, '_originals')));
  });

  it('says a share is checked every few seconds, while the engine goes through it', async (t) => {
    if (!existsSync('/dev/fuse') || spawnSync('bindfs', ['--version']).error) {
      t.skip('no FUSE or no bindfs here (scripts/deps.sh installs bindfs)');
      return;
    }
    const h = await host();
    const src = join(h.root, 'share-src');
    const mnt = join(h.root, 'share');
    mkdirSync(src);
    mkdirSync(mnt);
    execFileSync('bindfs', [src, mnt]);
    try {
      await createTask(h, 'nas', mnt, join(h.root, 'nas-out'));
      const page = await open(h);
      const bar = page.locator('.tw-enginebar');
      const checked = ['On a network file system: the folder is checked every 3 s'];
      // [the engine bar's button pressed, the button then shown, what the share's card says]
      const steps = [
        [undefined, 'Start', []],
        ['Start', 'Pause', checked],
        ['Pause', 'Resume', []],
        ['Resume', 'Pause', checked],
        ['Stop', 'Start', []],
      ];
      for (const [press, then, said] of steps) {
        if (press) await bar.getByRole('button', { name: press }).click();
        await bar.getByRole('button', { name: then }).waitFor();
        await eventually(() => watchLine(page, 'nas').allTextContents(), said);
      }
    } finally {
      execFileSync('umount', ['-l', mnt]);
    }
  });
});
