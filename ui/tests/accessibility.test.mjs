// The main page for keyboard and screen-reader users, in Chromium against the real dispatcher:
// axe-core over every view and every box in both themes, every control reached and used from
// the keyboard, and the focus given back when a box or the dialog closes.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import {
  argsOf,
  axeFaults,
  eventually,
  failCalls,
  holdCalls,
  focusRingContrast,
  launchBrowser,
  openMainPage,
  ownProblems,
  startHost,
  templateListDrawn,
} from './pagehost.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'decode');

// What has the focus: its role or tag and its accessible text.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const name = el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 40);
    return `${el.getAttribute('role') ?? el.tagName.toLowerCase()}: ${name}`;
  });

// Every control of the page a keyboard user must reach, in document order, described as
// `focused` describes it; the ones under a modal box's mask or dialog are left out while one is open.
const controls = (page) =>
  page.evaluate(() => {
    const scope = document.querySelector('dialog[open]') ?? document.querySelector('.tw-modal') ?? document;
    return [...scope.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.disabled && el.getClientRects().length > 0)
      .map((el) => `${el.getAttribute('role') ?? el.tagName.toLowerCase()}: ${el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 40)}`);
  });

// Presses Tab until the focus comes back where it started; the descriptions in between.
async function tabCycle(page, limit = 80) {
  const first = await focused(page);
  const seen = [first];
  for (let i = 0; i < limit; ++i) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    if (now === first) return seen;
    seen.push(now);
  }
  return seen;
}

describe('accessibility of the main page', () => {
  let browser;
  let host;
  const pages = [];

  before(async () => {
    browser = await launchBrowser();
    host = await startHost();
    const watch = join(host.root, 'in');
    const output = join(host.root, 'out');
    mkdirSync(watch);
    mkdirSync(output);
    for (const name of ['photos', 'scans']) assert.equal((await host.invoke('create_task', { name, watch, output })).status, 200);
    await host.invoke('set_task_enabled', { name: 'scans', enabled: false });
    // A watch folder that is not there yet: the card says so, marked as a warning.
    const later = { name: 'zz-later', watch: join(host.root, 'later-in'), output };
    assert.equal((await host.invoke('create_task', later)).status, 200);
    // A script that no longer compiles shows its error line on the card.
    writeFileSync(join(host.dataDir, 'tasks', 'scans', 'script.lua'), 'function on_file(file)\n  return {\n');
    copyFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'), join(watch, 'photo.jpg'));
    copyFileSync(join(FIXTURES, 'huge.png'), join(watch, 'huge.png'));
    // A picture of 3 x 2 pixels: its compare box says it is too small to see.
    copyFileSync(join(FIXTURES, 'rgb8.png'), join(watch, 'speck.png'));
    // Half a picture, which fails: the card shows today's failures.
    writeFileSync(join(watch, 'cut.jpg'), readFileSync(join(FIXTURES, 'jpeg_few_scans.jpg')).subarray(0, 16000));
    assert.equal((await host.invoke('run_task_now', { name: 'photos' })).status, 200);
    // An older configuration waits to be migrated: the warning banner shows.
    writeFileSync(join(host.root, 'kestrane.toml'), `[[tasks]]\nname = 'old'\nwatch = '${watch}'\n`);
  });

  after(async () => {
    for (const { page, problems } of pages) assert.deepEqual(ownProblems(problems), [], `problems of ${page.url()}`);
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  async function open(options) {
    const opened = await openMainPage(browser, host, options);
    pages.push(opened);
    return opened.page;
  }

  for (const theme of ['dark', 'light']) {
    it(`has no serious or critical fault in any view or box, ${theme}`, async () => {
      // No key yet, so that Generate asks for one; the run of the other theme saves one.
      const noKey = { api_base: 'https://api.openai.com/v1', api_key: '', model: 'gpt-4o-mini', api_protocol: 'openai' };
      assert.equal((await host.invoke('save_ai_settings_cmd', { s: noKey })).status, 200);
      const page = await open({ storage: { 'tidewell.theme': theme } });
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), theme === 'light');
      const faults = {};
      const check = async (state) => {
        // Past the toasts' entry animation and the buttons' colour transitions, so colours are
        // read as they settle; a spinner turns as long as it is shown.
        await page.clock.runFor(500);
        await page.waitForFunction(() =>
          document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
        );
        faults[state] = await axeFaults(page);
      };
      await page.locator('.tw-card__error').waitFor();
      await page.locator('.tw-card__watch--warn').waitFor();
      await page.locator('.tw-card__stat--failed').first().waitFor();
      await check('tasks');
      await page.locator('.tw-enginebar').getByRole('button', { name: 'Start' }).click();
      await page.locator('.tw-enginebar').getByRole('button', { name: 'Pause' }).click();
      await page.locator('.tw-enginebar', { hasText: 'Paused' }).waitFor();
      await check('tasks, engine paused');
      await page.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
      await page.locator('.tw-enginebar').getByRole('button', { name: 'Start' }).waitFor();
      // A toast lives 3.5 s of page time, which axe itself may spend on a busy machine (it needs
      // the page's timers, so the clock cannot stand still): the check counts once the toast was
      // still on screen when it ended.
      for (let attempt = 1; ; ++attempt) {
        await page.locator('.tw-card').first().getByRole('button', { name: 'Process Now' }).click();
        const toast = await page.locator('.tw-toast').last().elementHandle();
        await check('tasks with a toast');
        if (await toast.evaluate((el) => el.isConnected)) break;
        assert.ok(attempt < 5, 'every toast left before its check ended');
      }
      // A pass with a failure names the file; the toast stays while the pointer is on it.
      writeFileSync(join(host.root, 'in', `cut-${theme}.jpg`), readFileSync(join(FIXTURES, 'jpeg_few_scans.jpg')).subarray(0, 16000));
      await page.locator('.tw-card').first().getByRole('button', { name: 'Process Now' }).click();
      const named = page.locator('.tw-toast--links').getByRole('button', { name: `Open cut-${theme}.jpg in History` });
      await named.hover();
      await check('tasks with a toast naming a failed file');
      await named.click();
      await page.locator('.tw-side__reason').waitFor();
      await check('compare box opened from a toast');
      await page.keyboard.press('Escape');
      await page.getByRole('tab', { name: 'Tasks' }).click();

      await page.getByRole('button', { name: 'New Task' }).click();
      await page.locator('.tw-tplcard').first().waitFor();
      await check('template box');
      await page.locator('.tw-tplcard').first().getByRole('button', { name: 'Use this template' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Create', exact: true }).click();
      await page.getByRole('alert').waitFor();
      await check('template box, step 2 with its error');
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'New Task' }).click();
      await templateListDrawn(page);
      await page.getByRole('button', { name: 'Start blank' }).click();
      await page.locator('#blank-name').waitFor();
      await check('blank-task form');
      await page.locator('.tw-form').getByRole('button', { name: 'Cancel' }).click();

      await page.locator('.tw-card').first().getByRole('button', { name: 'Delete' }).click();
      await page.locator('dialog[open]').waitFor();
      await check('confirmation dialog');
      await page.keyboard.press('Escape');

      await page.getByRole('tab', { name: 'History' }).click();
      await page.locator('.tw-table__row').first().waitFor();
      await check('history');
      await page.locator('.tw-table__row').first().click();
      await page.locator('.tw-side').first().waitFor();
      await check('compare box');
      await page.keyboard.press('Escape');
      await page.locator('.tw-table__row', { has: page.locator('td', { hasText: /^fail$/ }) }).first().click();
      await page.locator('.tw-side__reason').waitFor();
      await check('compare box of a failed file');
      await page.keyboard.press('Escape');
      // Pictures that take their time: the box says that they load.
      const arriving = [];
      const hold = (route) => void arriving.push(route);
      await page.route('**/__asset/**', hold);
      await page.locator('.tw-table__row', { has: page.locator('td', { hasText: /^ok$/ }) }).first().click();
      await page.locator('.tw-side__loading').first().waitFor();
      await check('compare box, the pictures loading');
      await page.unroute('**/__asset/**', hold);
      for (const route of arriving.splice(0)) await route.fallback();
      await page.keyboard.press('Escape');
      await page.locator('.tw-table__row', { hasText: 'speck.png' }).first().click();
      await page.locator('.tw-side__note').first().waitFor();
      await check('compare box, a picture too small to see');
      await page.keyboard.press('Escape');

      await page.getByRole('tab', { name: 'Settings' }).click();
      await check('settings');
      await page.getByRole('button', { name: 'AI Service' }).click();
      await page.locator('input[name="api_key"]').waitFor();
      await check('settings, AI service');
      await page.locator('input[name="model"]').fill(`model-${theme}`);
      await page.locator('input[name="api_base"]').focus();
      await page.locator('.tw-settings__saved').waitFor();
      await check('settings, AI service saved');
      const testing = await holdCalls(page, 'test_ai_connection');
      await page.getByRole('button', { name: 'Test Connection' }).click();
      await testing.waitFor();
      await page.getByRole('button', { name: 'Testing…' }).waitFor();
      await check('settings, AI service, a connection test under way');
      await page.locator('.tw-settings__test').getByRole('button', { name: 'Cancel' }).click();
      await testing.release();
      // Without a key the test fails at once: its reason stays beside the button.
      await page.getByRole('button', { name: 'Test Connection' }).click();
      await page.locator('.tw-settings__test-error').waitFor();
      await check('settings, AI service, a failed connection test');

      await page.getByRole('tab', { name: 'Tasks' }).click();
      await page.locator('.tw-card').first().getByRole('button', { name: 'Edit Script' }).click();
      await page.locator('.tw-editor').waitFor();
      await check('editor');
      await page.locator('.tw-editor__text').fill('-- not saved');
      await page.locator('.tw-editor').getByRole('button', { name: 'Close' }).click();
      await page.locator('dialog[open]').waitFor();
      await check('editor, asking before unsaved edits are dropped');
      await page.locator('dialog[open]').getByRole('button', { name: 'Cancel' }).click();
      // The pointer stays on the pressed AI Generate, as after a real click.
      await page.getByRole('button', { name: 'AI Generate' }).click();
      await page.locator('.tw-ai').waitFor();
      await check('editor with the AI panel open');
      await page.locator('.tw-ai textarea').first().fill('webp please');
      await page.getByRole('button', { name: 'Generate', exact: true }).click();
      await page.locator('.tw-banner', { hasText: 'AI generation needs an API key first.' }).waitFor();
      await check('editor with the AI panel and the key banner');
      const generating = await holdCalls(page, 'ai_generate_script');
      await page.getByRole('button', { name: 'Generate', exact: true }).click();
      await generating.waitFor();
      await page.getByRole('button', { name: 'Generating…' }).waitFor();
      await check('editor, a generation under way');
      await page.locator('.tw-ai').getByRole('button', { name: 'Cancel' }).click();
      await generating.release();
      await failCalls(page, 'ai_generate_script', 'AI 服务错误 HTTP 401: bad key');
      await page.getByRole('button', { name: 'Generate', exact: true }).click();
      await page.locator('.tw-ai__error').waitFor();
      await check('editor, a failed generation in the panel');
      await page.locator('.tw-ai__error').getByText('Details').click();
      await page.locator('.tw-ai__error details[open]').waitFor();
      await check('editor, a failed generation with its details open');
      await page.locator('.tw-banner').getByRole('button', { name: 'Open Settings' }).click();
      await page.locator('input[name="api_key"]').fill(`sk-${theme}`);
      await page.locator('input[name="model"]').focus();
      await page.locator('.tw-banner-place', { hasText: 'API key saved' }).waitFor();
      await check('settings with the note of a saved key');
      await host.script('plugin:opener|open_url', [{ error: 'No mail program is set up to open mailto: links' }]);
      await page.getByRole('button', { name: 'About' }).click();
      await page.locator('.ovk-about__link', { hasText: 'Report a Problem' }).click();
      await page.locator('.ovk-about__mail').waitFor();
      await check('about, with no mail program');
      assert.deepEqual(faults, Object.fromEntries(Object.keys(faults).map((state) => [state, []])));
    });
  }

  // Presses Tab until the focus comes back where it started, and measures the focus indicator
  // of every element on the way.
  async function ringsAlongTab(page, limit = 80) {
    // Measured only once reached by Tab: a focus that follows a click shows no ring, rightly.
    await page.evaluate(() => (globalThis.__twRingStart = document.activeElement));
    const rings = [];
    for (let i = 0; i < limit; ++i) {
      await page.keyboard.press('Tab');
      const where = await page.evaluate(() =>
        document.activeElement === globalThis.__twRingStart ? 'start' : document.activeElement === document.body ? 'body' : 'other',
      );
      if (where !== 'body') rings.push(await focusRingContrast(page));
      if (where === 'start') break;
    }
    return rings;
  }

  for (const theme of ['dark', 'light']) {
    it(`draws the keyboard focus at 3:1 or more against what surrounds it, ${theme}`, async () => {
      const page = await open({ storage: { 'tidewell.theme': theme } });
      await page.locator('.tw-card__error').waitFor();
      const faint = {};
      const measure = async (state, start) => {
        await start.focus();
        const rings = await ringsAlongTab(page);
        assert.ok(rings.length > 3, `${state}: only ${rings.length} stops`);
        faint[state] = rings.filter((ring) => ring.ratio < 3).map((ring) => `${ring.element}: ${ring.ratio.toFixed(2)}`);
      };
      await measure('tasks', page.getByRole('tab', { name: 'Tasks' }));

      await page.locator('.tw-card').first().getByRole('button', { name: 'Edit Script' }).click();
      await page.getByRole('button', { name: 'AI Generate' }).click();
      await page.locator('.tw-ai').waitFor();
      await measure('editor with the AI panel', page.locator('.tw-editor__text'));

      await page.getByRole('tab', { name: 'Settings' }).click();
      await page.getByRole('button', { name: 'AI Service' }).click();
      await measure('settings, AI service', page.locator('input[name="api_base"]'));

      await page.getByRole('tab', { name: 'History' }).click();
      await page.locator('.tw-table__row').first().waitFor();
      await measure('history', page.getByRole('tab', { name: 'History' }));

      await page.getByRole('tab', { name: 'Tasks' }).click();
      await page.locator('.tw-toolbar').getByRole('button', { name: 'New Task' }).click();
      await page.locator('.tw-tplcard').first().getByRole('button', { name: 'Use this template' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('Task name').waitFor();
      await measure('template box, step 2', dialog.getByLabel('Task name'));
      await page.keyboard.press('Escape');

      assert.deepEqual(faint, Object.fromEntries(Object.keys(faint).map((state) => [state, []])));
    });
  }

  it('reaches every control of the Tasks view with Tab and uses them from the keyboard', async () => {
    const page = await open();
    await page.locator('.tw-card__name').first().waitFor();
    const expected = await controls(page);
    const reached = await tabCycle(page);
    for (const control of expected) assert.ok(reached.includes(control), `Tab never reaches ${control}`);

    // Space on a switch calls its command.
    await page.locator('.tw-card').first().getByRole('checkbox', { name: 'Recursive' }).focus();
    await page.keyboard.press('Space');
    await eventually(() => argsOf(host, 'set_task_recursive'), [{ name: 'photos', recursive: true }]);
    await host.invoke('set_task_recursive', { name: 'photos', recursive: false });

    // Enter on a tab switches to it.
    await page.getByRole('tab', { name: 'History' }).focus();
    await page.keyboard.press('Enter');
    await eventually(() => page.getByRole('tab', { selected: true }).textContent(), 'History');
  });

  it('keeps the focus inside the template box and gives it back when the box closes', async () => {
    const page = await open();
    // The toolbar's New Task, once the task list has come (before, the guide card offers one).
    await page.locator('.tw-card__name').first().waitFor();
    const opener = page.locator('.tw-toolbar').getByRole('button', { name: 'New Task' });
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator('.tw-tplcard').first().waitFor();
    await eventually(() => focused(page), 'dialog: New Task from Template');

    const inside = await controls(page);
    const reached = await tabCycle(page, inside.length + 3);
    for (const control of inside) assert.ok(reached.includes(control), `Tab never reaches ${control}`);
    assert.ok(reached.every((c) => c === 'dialog: New Task from Template' || inside.includes(c)), `Tab left the box: ${reached}`);

    // Use this template from the keyboard, then back to the list and out with Escape.
    await page.locator('.tw-tplcard').first().getByRole('button', { name: 'Use this template' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByLabel('Task name').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'button: New Task');
  });

  // [how the dialog is left, what has the focus afterwards]
  const DIALOG_CASES = [
    ['Escape', 'button: Delete'],
    ['Cancel', 'button: Delete'],
  ];

  for (const [how, after] of DIALOG_CASES) {
    it(`gives the focus back to Delete when the confirmation is left by ${how}`, async () => {
      const page = await open();
      const del = page.locator('.tw-card').first().getByRole('button', { name: 'Delete' });
      await del.focus();
      await page.keyboard.press('Enter');
      const dialog = page.locator('dialog[open]');
      await dialog.waitFor();
      // The page behind cannot be reached while the dialog is open; past its last button the
      // focus goes to the browser's own controls ("body" from inside the page).
      const reached = await tabCycle(page, 6);
      assert.deepEqual([...new Set(reached)].sort(), ['body', 'button: Cancel', 'button: Delete']);
      if (how === 'Escape') await page.keyboard.press('Escape');
      else {
        await dialog.getByRole('button', { name: 'Cancel' }).focus();
        await page.keyboard.press('Enter');
      }
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await focused(page), after);
      assert.deepEqual(await argsOf(host, 'remove_task'), []);
    });
  }

  it('opens a history row from the keyboard and gives the focus back to it', async () => {
    const page = await open();
    await page.getByRole('tab', { name: 'History' }).click();
    const row = page.locator('.tw-table__row').first();
    await row.waitFor();
    const reached = await tabCycle(page);
    for (const control of await controls(page)) assert.ok(reached.includes(control), `Tab never reaches ${control}`);

    for (const key of ['Enter', ' ']) {
      await row.focus();
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await eventually(() => focused(page), 'dialog: Image comparison');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'button: Close');
      await page.keyboard.press('Enter');
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await row.evaluate((el) => el === document.activeElement), true, `after ${key}`);
    }
  });
});
