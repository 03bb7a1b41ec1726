// The main page's frame in Chromium against the real dispatcher: the engine bar through a real
// engine and one run by another process, the migration banner, toasts on the page's clock, the
// tray's event, Escape and the title bar.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import {
  argsOf,
  eventually,
  holdCalls,
  holdEngineLock,
  mainPageSuite,
  makeTask,
  toastTexts,
  toastsOnScreen,
} from './pagehost.mjs';

const barButtons = (page) =>
  page.$$eval('.tw-enginebar button', (list) => list.map((b) => b.textContent + (b.disabled ? ' (off)' : '')));
const barText = (page) => page.locator('.tw-enginebar').textContent();
const countText = (page) => page.locator('.tw-enginebar__count').textContent();

describe('main page frame', () => {
  const { host, open } = mainPageSuite();

  it('keeps Start disabled and shows no counts until the first status arrives', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    let hold;
    const page = await open(h, {
      waitForStatus: false,
      beforeGoto: async (p) => (hold = await holdCalls(p, 'get_status')),
    });
    await hold.waitFor();
    // The task list has come; the status has not.
    await page.locator('.tw-card__name', { hasText: 'photos' }).waitFor();
    assert.deepEqual(await barButtons(page), ['Start (off)']);
    assert.equal(await page.locator('.tw-enginebar__count').count(), 0);
    // No engine-off banner without a status.
    assert.equal(await page.locator('.tw-banner').count(), 0);
    await hold.release();
    await eventually(() => barButtons(page), ['Start']);
    assert.equal(await countText(page), 'Tasks 1/1');
  });

  it('shows an engine of another process, and its end only at the next reload', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    const lock = await holdEngineLock(h.dataDir);
    let ended = false;
    try {
      const page = await open(h);
      await eventually(() => barButtons(page), ['Start (off)']);
      assert.match(await barText(page), /Engine is running outside this app/);
      // Neither the bar nor the engine-off banner lets the user start a second engine.
      assert.equal(await page.locator('.tw-banner').count(), 0);

      await lock.end();
      ended = true;
      // The page does not poll: an hour later it still shows the other engine.
      await page.clock.runFor(3_600_000);
      assert.deepEqual(await barButtons(page), ['Start (off)']);
      assert.match(await barText(page), /Engine is running outside this app/);

      await page.getByRole('checkbox', { name: 'Recursive' }).click();
      await eventually(() => barButtons(page), ['Start']);
      assert.doesNotMatch(await barText(page), /outside/);
    } finally {
      if (!ended) await lock.end();
    }
  });

  it('runs a real engine through Pause, Stop and Start, and a later run shows Pause again', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    const page = await open(h);
    const press = (name) => page.locator('.tw-enginebar').getByRole('button', { name, exact: true }).click();

    await press('Start');
    await eventually(() => barButtons(page), ['Pause', 'Stop']);
    assert.equal((await h.invoke('get_status')).value.engine, 'running');

    await press('Pause');
    await eventually(() => barButtons(page), ['Resume', 'Stop']);
    assert.match(await barText(page), /Paused/);

    await press('Stop');
    await eventually(() => barButtons(page), ['Start']);
    assert.equal((await h.invoke('get_status')).value.engine, 'stopped');
    assert.doesNotMatch(await barText(page), /Paused/);

    await press('Start');
    await eventually(() => barButtons(page), ['Pause', 'Stop']);
    assert.doesNotMatch(await barText(page), /Paused/);
    assert.deepEqual(await argsOf(h, 'set_paused'), [{ paused: true }]);
    await press('Stop');
    await eventually(() => barButtons(page), ['Start']);
  });

  it('shows a pause or resume from the tray at once, and a start or stop from another window', async () => {
    const h = await host();
    const page = await open(h);
    const other = await open(h);
    const bar = page.locator('.tw-enginebar');
    await bar.getByRole('button', { name: 'Start' }).click();
    await eventually(() => barButtons(page), ['Pause', 'Stop']);
    // The other window hears of the start without reloading anything itself.
    await eventually(() => barButtons(other), ['Pause', 'Stop']);

    // Paused in the window, then "Resume watching" in the tray, and back.
    await bar.getByRole('button', { name: 'Pause' }).click();
    await eventually(() => barButtons(page), ['Resume', 'Stop']);
    // [the tray's toggle, what both windows then show, the Paused hint]
    const TRAY_CASES = [
      [['Pause', 'Stop'], false],
      [['Resume', 'Stop'], true],
    ];
    for (const [buttons, pausedHint] of TRAY_CASES) {
      const fromTray = await h.invoke('tray_menu_action', { action: 'pause' }, 'tray-menu');
      assert.equal(fromTray.status, 200, JSON.stringify(fromTray.value));
      for (const shown of [page, other]) {
        await eventually(() => barButtons(shown), buttons);
        assert.equal(/Paused/.test(await barText(shown)), pausedHint);
      }
    }
    // The next press sends what the engine needs now.
    await bar.getByRole('button', { name: 'Resume' }).click();
    await eventually(() => barButtons(other), ['Pause', 'Stop']);
    // The host logs a call once it has answered, which can trail the event the call sent.
    await eventually(
      async () => (await h.calls()).filter((call) => call.cmd === 'set_paused').map((call) => [call.window, call.args]),
      [
        ['main', { paused: true }],
        ['main', { paused: false }],
      ],
    );

    await other.locator('.tw-enginebar').getByRole('button', { name: 'Stop' }).click();
    await eventually(() => barButtons(page), ['Start']);
    assert.doesNotMatch(await barText(page), /Paused/);
  });

  it('migrates older tasks and lists the two skipped ones on the last lines of one warning', async () => {
    const h = await host();
    const legacy = ['old-a', 'old-b', 'old-c'];
    const config = legacy.map((name) => {
      mkdirSync(join(h.root, name), { recursive: true });
      return `[[tasks]]\nname = '${name}'\nwatch = '${join(h.root, name)}'\n`;
    });
    writeFileSync(join(h.root, 'kestrane.toml'), `[general]\nworkers = 2\n\n${config.join('\n')}`);
    // Folders already taken under two of the names: those two are skipped.
    mkdirSync(join(h.dataDir, 'tasks', 'old-b'), { recursive: true });
    mkdirSync(join(h.dataDir, 'tasks', 'old-c'), { recursive: true });

    const page = await open(h);
    const banner = page.locator('.tw-banner', { hasText: 'older version' });
    assert.equal(
      await banner.locator('.tw-banner__text').textContent(),
      'Detected 3 tasks created by an older version of the app. Migrate them so this version can run them.',
    );
    await banner.getByRole('button', { name: 'Migrate now' }).click();
    await eventually(async () => (await toastTexts(page)).length, 1);

    const [report] = (await h.calls()).filter((call) => call.cmd === 'migrate_legacy_tasks').map((c) => c.result);
    assert.deepEqual(report.migrated, ['old-a']);
    assert.equal(report.skipped.length, 2);
    const [toast] = await toastTexts(page);
    const lines = toast.split('\n');
    assert.equal(lines[0], 'warn: Migration finished: 1 migrated, 2 skipped:');
    assert.deepEqual(report.skipped, ['old-b（同名任务目录已存在，不覆盖）', 'old-c（同名任务目录已存在，不覆盖）']);
    // The backend's reasons, in the page's language.
    assert.deepEqual(lines.slice(-2), [
      'old-b (A task directory of that name already exists and is not overwritten)',
      'old-c (A task directory of that name already exists and is not overwritten)',
    ]);
    // Status and task list were reloaded: the migrated task has its card.
    await page.locator('.tw-card__name', { hasText: 'old-a' }).waitFor();
  });

  it('stacks three toasts and removes each 3,500 ms after its own arrival', async () => {
    const h = await host();
    const page = await open(h);
    await page.getByRole('tab', { name: 'History' }).click();
    // A fractional row limit is refused by the backend, so every Refresh ends in a toast.
    const rows = page.getByRole('spinbutton', { name: 'Rows' });
    await rows.fill('2.5');
    const refresh = page.getByRole('button', { name: 'Refresh' });
    await refresh.focus(); // the field is left: one load, one toast
    await eventually(async () => (await toastsOnScreen(page)).length, 1);
    await page.clock.runFor(3_500);
    await eventually(async () => (await toastsOnScreen(page)).length, 0);

    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    for (let i = 0; i < 3; ++i) {
      if (i > 0) await page.clock.runFor(400);
      await refresh.click();
      await eventually(async () => (await toastsOnScreen(page)).length, i + 1);
    }
    const texts = await toastsOnScreen(page);
    const [failure] = (await h.calls()).filter((call) => call.cmd === 'list_history' && !call.ok).map((c) => c.error);
    assert.deepEqual(texts, Array(3).fill(`error: Failed to load history: ${failure}`));

    // Arrivals at 0, 400 and 800 ms; the clock stands at 800.
    const steps = [
      [2_699, 3],
      [1, 2],
      [399, 2],
      [1, 1],
      [399, 1],
      [1, 0],
    ];
    for (const [ms, left] of steps) {
      await page.clock.runFor(ms);
      assert.equal((await toastsOnScreen(page)).length, left, `after ${ms} more ms`);
    }
  });

  it("switches to Settings on the tray's Preferences event while History is shown", async () => {
    const h = await host();
    const page = await open(h);
    await page.getByRole('tab', { name: 'History' }).click();
    await page.locator('.tw-history').waitFor();
    // Sent until the page's listener has it (it subscribes at start, without being awaited).
    await eventually(async () => (await h.emit('open-settings', null, 'main')).value.delivered > 0, true);
    await eventually(() => page.getByRole('tab', { selected: true }).textContent(), 'Settings');
  });

  it('changes nothing on Escape while no box and no dialog is open', async () => {
    const h = await host();
    await makeTask(h, 'photos');
    const page = await open(h);
    await page.getByRole('tab', { name: 'History' }).click();
    await page.locator('.tw-history').waitFor();
    // The page's start-up calls have all arrived: its six event subscriptions and the tasks'
    // counts among them.
    await eventually(async () => (await argsOf(h, 'plugin:event|listen')).length, 6);
    await eventually(async () => (await argsOf(h, 'get_task_activity')).length, 1);
    await eventually(async () => (await argsOf(h, 'list_history')).length, 1);
    const before = await page.locator('#app').innerHTML();
    const calls = (await h.calls()).length;
    await page.keyboard.press('Escape');
    await page.clock.runFor(1_000);
    assert.equal(await page.locator('#app').innerHTML(), before);
    // The update schedule's first check may fall in this second; it is not the key's doing.
    const sent = (await h.calls()).slice(calls).filter((call) => call.cmd !== 'plugin:updater|check');
    assert.deepEqual(sent, []);
  });

  it("gives the title bar's buttons German names and follows the window's maximized state", async () => {
    const h = await host();
    const page = await open(h, { storage: { 'tidewell.lang': 'de' } });
    const titles = () => page.$$eval('.ovk-winbtn', (list) => list.map((b) => [b.title, b.getAttribute('aria-label')]));
    assert.deepEqual(await titles(), [
      ['Minimieren', 'Minimieren'],
      ['Maximieren', 'Maximieren'],
      ['Schließen', 'Schließen'],
    ]);
    await page.getByRole('button', { name: 'Maximieren' }).click();
    await eventually(async () => (await argsOf(h, 'plugin:window|toggle_maximize')).length, 1);
    // The window tells its page when its size changed; the page asks again.
    await h.emit('window-resized', null, 'main');
    await eventually(titles, [
      ['Minimieren', 'Minimieren'],
      ['Wiederherstellen', 'Wiederherstellen'],
      ['Schließen', 'Schließen'],
    ]);
  });
});
