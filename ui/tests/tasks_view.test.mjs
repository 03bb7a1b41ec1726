// The Tasks tab in Chromium against the real dispatcher: the guide, the template box, the
// forms' checks, Process Now over real images, the switches and a failed template list.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import {
  argsOf,
  eventually,
  failCalls,
  holdCalls,
  mainPageSuite,
  makeTask,
  START_TIME,
  templateListDrawn,
  toastTexts,
} from './pagehost.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'decode');


const card = (page, name) =>
  page.locator('.tw-card', { has: page.locator('.tw-card__name', { hasText: new RegExp(`^${name}$`) }) });
const createCalls = async (host) =>
  (await host.calls()).filter((call) => call.cmd === 'create_task' || call.cmd === 'create_task_from_template');

describe('tasks view', () => {
  const { host, open } = mainPageSuite();

  // [tasks the user has, what the view shows once the list has answered]
  const RETURNING = [
    [['photos', 'scans'], 'cards'],
    [[], 'guide'],
  ];

  for (const [names, shown] of RETURNING) {
    it(`shows neither the guide nor the counts before the task list has answered (${names.length} tasks)`, async () => {
      const h = await host();
      for (const name of names) await makeTask(h, name);
      let list;
      let status;
      const page = await open(h, {
        waitForStatus: false,
        beforeGoto: async (p) => {
          list = await holdCalls(p, 'list_tasks');
          status = await holdCalls(p, 'get_status');
        },
      });
      await list.waitFor();
      await status.waitFor();
      // The page has drawn its frame and the Tasks view, and asks for both.
      await page.locator('.tw-tasks').waitFor({ state: 'attached' });
      assert.equal(await page.getByRole('tab', { name: 'Tasks' }).getAttribute('aria-selected'), 'true');
      assert.equal(await page.locator('.tw-card--guide').count(), 0);
      assert.equal(await page.locator('.tw-enginebar__count').count(), 0);
      assert.doesNotMatch(await page.locator('.tw-content').textContent(), /Get started|Tasks -/);

      await status.release();
      await eventually(() => page.locator('.tw-enginebar__count').textContent(), `Tasks ${names.length}/${names.length}`);
      assert.equal(await page.locator('.tw-card--guide').count(), 0);

      await list.release();
      if (shown === 'cards') {
        await eventually(() => page.locator('.tw-card__name').allTextContents(), names);
        assert.equal(await page.locator('.tw-card--guide').count(), 0);
      } else {
        await page.locator('.tw-card--guide').waitFor();
        assert.equal(await page.locator('.tw-card--guide .tw-card__title').textContent(), 'Get started in 3 steps');
      }
    });
  }

  it('guides a user without tasks to a first task from a template, then shows the toolbar', async () => {
    const h = await host();
    const page = await open(h);
    assert.equal(await page.locator('.tw-toolbar').count(), 0);
    const guide = page.locator('.tw-card--guide');
    assert.equal(await guide.locator('.tw-card__title').textContent(), 'Get started in 3 steps');

    await guide.getByRole('button', { name: 'New Task' }).click();
    const box = page.getByRole('dialog', { name: 'New Task from Template' });
    await box.waitFor();
    await eventually(() => page.evaluate(() => document.activeElement?.getAttribute('role')), 'dialog');
    const webp = box.locator('.tw-tplcard', { hasText: 'WebP compress + monthly archive' });
    await webp.getByRole('button', { name: 'Use this template' }).click();

    const step2 = page.getByRole('dialog', { name: 'New Task · WebP compress + monthly archive' });
    await step2.waitFor();
    const fields = () =>
      Promise.all(['Task name', 'Watch directory', 'Output directory'].map((n) => step2.getByLabel(n).inputValue()));
    assert.deepEqual(await fields(), ['webp-default', '', '']);

    const watch = join(h.root, 'in');
    const output = join(h.root, 'out');
    mkdirSync(watch);
    mkdirSync(output);
    await step2.getByLabel('Watch directory').fill(`  ${watch} `);
    await step2.getByLabel('Output directory').fill(output);
    await step2.getByRole('button', { name: 'Create', exact: true }).click();

    await page.locator('.tw-toolbar').waitFor();
    assert.equal(await page.locator('.tw-card--guide').count(), 0);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(await argsOf(h, 'create_task_from_template'), [
      { name: 'webp-default', watch, output, templateId: 'webp-default', lang: 'en', makeFolders: true },
    ]);
    assert.deepEqual(await toastTexts(page), [
      'ok: Task "webp-default" created from template "WebP compress + monthly archive". Click "Edit Script" to keep adjusting.',
    ]);
    await card(page, 'webp-default').waitFor();
    // The status is a call of its own, which may answer after the list.
    await eventually(() => page.locator('.tw-enginebar__count').textContent(), 'Tasks 1/1');
  });

  // [form, name, watch, output, how it is sent, the error shown]
  const FORM_CASES = [
    ['blank', '   ', '/w', '/o', 'button', 'Task name is required'],
    ['blank', 'x', '/w', '', 'enter', 'Output directory is required'],
    ['template', '\t ', '', '', 'enter', 'Task name is required'],
    ['template', 'x', ' ', '/o', 'button', 'Watch directory is required'],
    ['template', 'x', '/w', '  ', 'button', 'Output directory is required'],
  ];

  it('checks the fields in order and sends nothing when one is missing', async () => {
    const h = await host();
    const page = await open(h);
    for (const [form, name, watch, output, how, error] of FORM_CASES) {
      await page.getByRole('button', { name: 'New Task' }).first().click();
      const box = page.getByRole('dialog', { name: 'New Task from Template' });
      await templateListDrawn(page);
      let scope;
      let submit;
      if (form === 'blank') {
        await box.getByRole('button', { name: 'Start blank' }).click();
        scope = page.locator('.tw-card', { hasText: 'New Task' }).filter({ has: page.locator('form') });
        submit = scope.getByRole('button', { name: 'Create', exact: true });
      } else {
        await box.locator('.tw-tplcard').first().getByRole('button', { name: 'Use this template' }).click();
        scope = page.getByRole('dialog');
        submit = scope.getByRole('button', { name: 'Create', exact: true });
      }
      await scope.getByLabel('Task name').fill(name);
      await scope.getByLabel('Watch directory').fill(watch);
      await scope.getByLabel('Output directory').fill(output);
      if (how === 'enter') await scope.getByLabel('Task name').press('Enter');
      else await submit.click();
      assert.equal(await scope.getByRole('alert').textContent(), error, `${form}: ${JSON.stringify([name, watch, output])}`);
      // The form stays open with what was typed.
      assert.equal(await scope.getByLabel('Task name').inputValue(), name);
      if (form === 'blank') await scope.getByRole('button', { name: 'Cancel' }).click();
      else await page.keyboard.press('Escape');
    }
    assert.deepEqual(await createCalls(h), []);
  });

  it('reads "~/" as the home folder and refuses a relative folder in the page language', async () => {
    const home = mkdtempSync(join(tmpdir(), 'tidewell-home-'));
    try {
      const h = await host({ HOME: home });
      const page = await open(h, { storage: { 'tidewell.lang': 'de' } });
      await page.locator('.tw-card--guide .ovk-btn--primary').click();
      await templateListDrawn(page);
      await page.getByRole('dialog').getByRole('button', { name: 'Leer beginnen' }).click();
      const form = page.locator('.tw-card').filter({ has: page.locator('form') });
      const [name, watch, output] = await form.locator('input[type=text]').all();
      // The examples are absolute folders, nothing that would be read against the working folder.
      for (const field of [watch, output]) assert.match(await field.getAttribute('placeholder'), /^\//);

      await name.fill('fotos');
      await watch.fill('~/in');
      await output.fill('web');
      await form.locator('button[type=submit]').click();
      await eventually(
        () => form.getByRole('alert').textContent(),
        'Anlegen fehlgeschlagen: Der Ausgabeordner muss ein absoluter Pfad sein oder mit ~/ beginnen: web',
      );
      assert.equal(existsSync(join(h.dataDir, 'tasks', 'fotos')), false);

      await output.fill('~/out/web');
      await form.locator('button[type=submit]').click();
      await card(page, 'fotos').waitFor();
      const [task] = (await h.invoke('list_tasks')).value;
      assert.deepEqual([task.watch, task.output], [join(home, 'in'), join(home, 'out', 'web')]);
      assert.equal(await card(page, 'fotos').locator('.tw-card__folders').textContent(), `${join(home, 'in')} → ${join(home, 'out', 'web')}`);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  // [language, the "All" chip, the webp-default card's name: English table or the backend's own]
  const TEMPLATE_TEXT_CASES = [
    ['de', 'Alle', 'english'],
    ['zh', '全部', 'backend'],
  ];

  it('shows English template texts and categories on a German page and the backend texts on a Chinese one', async () => {
    const h = await host();
    for (const [lang, all, source] of TEMPLATE_TEXT_CASES) {
      await h.request('DELETE', '/__test/calls');
      const page = await open(h, { storage: { 'tidewell.lang': lang } });
      await page.locator('.tw-card--guide .ovk-btn--primary').click();
      const box = page.getByRole('dialog');
      await box.locator('.tw-tplcard').first().waitFor();
      // The host logs a call once it has answered it; under load that can trail the page.
      const answered = async () => (await h.calls()).filter((c) => c.cmd === 'list_templates' && c.result);
      await eventually(async () => (await answered()).length, 1);
      const [templates] = (await answered()).map((c) => c.result);
      const categories = [...new Map(templates.map((t) => [t.category, t.category_name])).entries()];
      const english = { compress: 'Convert & compress', organize: 'Organize', filter: 'Selective', multiout: 'Multi-output' };
      const expectedChips = [
        all,
        ...categories.map(([id, name]) => (source === 'english' && english[id] ? english[id] : name)),
      ];
      // The host logs the answer before the page has drawn it.
      await eventually(() => box.locator('.tw-seg').allTextContents(), expectedChips);
      const webp = templates.find((t) => t.id === 'webp-default');
      const shownName = source === 'english' ? 'WebP compress + monthly archive' : webp.name;
      const webpCard = box.locator('.tw-tplcard', { has: page.locator('.tw-tplcard__name', { hasText: shownName }) });
      assert.equal(await webpCard.count(), 1, `${lang}: a card named ${shownName}`);
      assert.deepEqual(
        await webpCard.locator('.tw-tag').allTextContents(),
        source === 'english' ? ['WebP', 'Compress', 'Monthly archive'] : webp.tags,
      );
      // Choosing a category filters the grid to its templates.
      await box.locator('.tw-seg').nth(1).click();
      assert.equal(await box.locator('.tw-tplcard').count(), templates.filter((t) => t.category === categories[0][0]).length);
      await page.keyboard.press('Escape');
      await page.context().close();
    }
  });

  it('processes real images with Process Now, one run at a time, and reports what succeeded and what failed', async () => {
    const h = await host();
    const alpha = await makeTask(h, 'alpha');
    await makeTask(h, 'beta');
    copyFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'), join(alpha.watch, 'photo.jpg'));
    copyFileSync(join(FIXTURES, 'grey8.png'), join(alpha.watch, 'grey.png'));
    // Its header claims a picture too large to decode: the run fails this file.
    copyFileSync(join(FIXTURES, 'huge.png'), join(alpha.watch, 'huge.png'));
    // Not an image: the default script skips it.
    writeFileSync(join(alpha.watch, 'notes.txt'), 'not a picture');
    const page = await open(h);

    const hold = await holdCalls(page, 'run_task_now');
    await card(page, 'alpha').getByRole('button', { name: 'Process Now' }).click();
    await hold.waitFor();
    const runButtons = () =>
      page.$$eval('.tw-card', (cards) =>
        cards.map((c) => {
          const b = [...c.querySelectorAll('button')].find((x) => /Process|Processing/.test(x.textContent));
          return `${c.querySelector('.tw-card__name').textContent}: ${b.textContent}${b.disabled ? ' (off)' : ''}`;
        }),
      );
    await eventually(runButtons, ['alpha: Processing… (off)', 'beta: Process Now (off)']);
    // The other actions stay available during a run.
    assert.equal(await card(page, 'beta').getByRole('button', { name: 'Delete' }).isEnabled(), true);
    await hold.release();

    // The run decodes and encodes real pictures, which under the sanitizers on a loaded machine
    // can take far longer than a page update.
    await eventually(async () => (await toastTexts(page)).length, 1, 60000);
    const [run] = (await h.calls()).filter((call) => call.cmd === 'run_task_now');
    assert.equal(run.ok, true, JSON.stringify(run));
    // The files the script took on: the two pictures and the one that failed, which takes the
    // success colour away.
    assert.deepEqual([run.result.processed, run.result.failed], [3, 1]);
    assert.deepEqual(run.result.failures.map((row) => row.src), [join(alpha.watch, 'huge.png')]);
    // The toast names the failed file, which opens its row's compare box.
    assert.deepEqual(await toastTexts(page), ['warn: Task "alpha": 2 succeeded, 1 failedhuge.png']);
    await eventually(runButtons, ['alpha: Process Now', 'beta: Process Now']);
    await page.locator('.tw-toast').getByRole('button', { name: 'Open huge.png in History' }).click();
    const box = page.getByRole('dialog', { name: 'Image comparison' });
    await box.waitFor();
    assert.equal(await page.locator('.tw-tab--active').textContent(), 'History');
    assert.equal(await box.locator('.tw-compare__file').textContent(), 'alpha · huge.png');
    assert.match(await box.locator('.tw-side__reason').textContent(), /^Processing failed: Failed to decode: .*huge\.png: decoded image too large/);
    await page.keyboard.press('Escape');

    const history = (await h.invoke('list_history', { limit: null, task: 'alpha' })).value;
    assert.deepEqual(history.map((row) => row.status).sort(), ['fail', 'ok', 'ok']);
    assert.deepEqual(readdirSync(alpha.watch).sort(), ['_kestrane_failed', '_originals', 'notes.txt']);
    assert.ok(existsSync(join(alpha.watch, '_kestrane_failed', 'huge.png')));
  });

  it('switches Enabled off with enabled false and fades the card only after the reload', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    const page = await open(h);
    const photos = card(page, 'photos');
    // The faded card: its surface let through, its border dashed.
    const look = () => photos.evaluate((el) => [getComputedStyle(el).borderTopStyle, getComputedStyle(el).backgroundColor]);
    const enabled = photos.getByRole('checkbox', { name: 'Enabled' });
    const [, surface] = await look();
    assert.deepEqual(await look(), ['solid', surface]);

    const hold = await holdCalls(page, 'list_tasks');
    await enabled.click();
    await hold.waitFor();
    assert.deepEqual(await argsOf(h, 'set_task_enabled'), [{ name: 'photos', enabled: false }]);
    assert.equal(await enabled.isChecked(), true);
    assert.deepEqual(await look(), ['solid', surface]);
    await hold.release();
    await eventually(async () => (await look())[0], 'dashed');
    assert.notEqual((await look())[1], surface);
    assert.equal(await enabled.isChecked(), false);
    await eventually(() => page.locator('.tw-enginebar__count').textContent(), 'Tasks 0/1');
  });

  it('deletes a task only after confirmation', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    const page = await open(h);
    const dialog = page.getByRole('dialog', { name: /Delete task "photos"\?/ });
    await card(page, 'photos').getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await argsOf(h, 'remove_task'), []);

    await card(page, 'photos').getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.locator('.tw-card--guide').waitFor();
    assert.deepEqual(await argsOf(h, 'remove_task'), [{ name: 'photos' }]);
    assert.equal(existsSync(join(h.dataDir, 'tasks', 'photos')), false);
  });

  it('draws nothing the pointer could aim at in the template box until its list has arrived', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    const page = await open(h);
    const hold = await holdCalls(page, 'list_templates');
    await page.getByRole('button', { name: 'New Task' }).click();
    const box = page.getByRole('dialog', { name: 'New Task from Template' });
    await hold.waitFor();
    const grid = box.locator('.tw-tplgrid');
    await grid.waitFor({ state: 'attached' });
    assert.equal(await grid.getAttribute('aria-busy'), 'true');
    // Neither a card, nor the blank task, nor a word of failure while the list is on its way.
    assert.equal(await grid.locator('button').count(), 0);
    assert.equal(await grid.textContent(), '');
    const close = box.getByRole('button', { name: 'Close' });
    const chips = box.locator('.tw-segbar');
    const [closeBefore, chipsBefore] = [await close.boundingBox(), await chips.boundingBox()];
    await hold.release();
    await templateListDrawn(page);
    assert.ok((await grid.locator('.tw-tplcard').count()) > 2);
    await box.getByRole('button', { name: 'Start blank' }).waitFor();
    // What was there before the list stays where it was: the box grows downwards only.
    assert.deepEqual(await close.boundingBox(), closeBefore);
    assert.equal((await chips.boundingBox()).y, chipsBefore.y);
  });

  it('shows the cards only once the status has said whether the engine-off banner goes above them', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    let status;
    const page = await open(h, {
      waitForStatus: false,
      beforeGoto: async (p) => {
        // The page's time stands still: only the status can end the wait.
        await p.clock.pauseAt(new Date(START_TIME.getTime() + 1000));
        status = await holdCalls(p, 'get_status');
      },
    });
    // Far enough for the page to have made its first calls, well short of its bound.
    await page.clock.runFor(100);
    await status.waitFor();
    const process = card(page, 'photos').getByRole('button', { name: 'Process Now' });
    await process.waitFor();
    const box = await process.boundingBox();
    // Laid out, but neither seen nor under the pointer.
    assert.equal(await page.locator('[role="tabpanel"]').evaluate((el) => getComputedStyle(el).opacity), '0');
    assert.equal(
      await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.tw-card') !== null, { x: box.x + 5, y: box.y + 5 }),
      false,
    );
    await status.release();
    await page.locator('.tw-banner', { hasText: 'The engine is not running' }).waitFor();
    await eventually(() => page.locator('[role="tabpanel"]').evaluate((el) => getComputedStyle(el).opacity), '1');
    const shown = await process.boundingBox();
    // The banner took its place above the card before either was seen.
    assert.ok(shown.y > box.y, `${shown.y} > ${box.y}`);
    assert.equal(
      await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.textContent, { x: shown.x + 5, y: shown.y + 5 }),
      'Process Now',
    );
  });

  it('shows what it has once it has waited 1.5 s for a status that does not come', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    let status;
    const page = await open(h, {
      waitForStatus: false,
      beforeGoto: async (p) => {
        await p.clock.pauseAt(new Date(START_TIME.getTime() + 1000));
        status = await holdCalls(p, 'get_status');
      },
    });
    await page.clock.runFor(100);
    await status.waitFor();
    await card(page, 'photos').waitFor();
    const opacity = () => page.locator('[role="tabpanel"]').evaluate((el) => getComputedStyle(el).opacity);
    // 1.4 s after the start at most: still waiting.
    await page.clock.runFor(1_300);
    assert.equal(await opacity(), '0');
    // 1.5 s after it at least.
    await page.clock.runFor(300);
    await eventually(opacity, '1');
    // The tabs can be used meanwhile.
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Settings', selected: true }).waitFor();
    await status.release();
  });

  it('still lets the user start a blank task when the template list fails', async () => {
    const h = await host();
    const page = await open(h);
    await failCalls(page, 'list_templates', '模板读取失败');
    await page.getByRole('button', { name: 'New Task' }).click();
    const box = page.getByRole('dialog', { name: 'New Task from Template' });
    await box.locator('.tw-tplgrid').waitFor();
    await eventually(() => toastTexts(page), ['error: Failed to load templates: 模板读取失败']);
    assert.equal(
      await box.locator('.tw-tplgrid__empty').textContent(),
      'Template loading failed — you can still create a blank task.',
    );
    assert.deepEqual(await box.locator('.tw-tplcard__name').allTextContents(), ['Blank Task']);

    await box.getByRole('button', { name: 'Start blank' }).click();
    const form = page.locator('.tw-card').filter({ has: page.locator('form') });
    const watch = join(h.root, 'in');
    const output = join(h.root, 'out');
    mkdirSync(watch);
    mkdirSync(output);
    await form.getByLabel('Task name').fill(' scans ');
    await form.getByLabel('Watch directory').fill(watch);
    await form.getByLabel('Output directory').fill(output);
    await form.getByRole('button', { name: 'Create', exact: true }).click();
    await card(page, 'scans').waitFor();
    assert.deepEqual(await argsOf(h, 'create_task'), [{ name: 'scans', watch, output, makeFolders: true }]);
    assert.equal(await page.locator('form').count(), 0);
  });
});
