// The page's language in Chromium against the real dispatcher: the system language of the
// host's environment, the stored choice, the General panel's select, and backend messages
// translated for a non-Chinese page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { eventually, holdCalls, launchBrowser, openMainPage, ownProblems, startHost, toastTexts } from './pagehost.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'decode');

const startLabel = (page) => page.locator('.tw-enginebar button').first().textContent();
const stored = (page) => page.evaluate(() => localStorage.getItem('tidewell.lang'));

describe('page languages', () => {
  let browser;
  let host;
  const pages = [];

  before(async () => {
    browser = await launchBrowser();
    // The system language the backend reports comes from the host's environment: LANGUAGE
    // names it ahead of the locale.
    host = await startHost({ LANG: 'en_US.UTF-8', LANGUAGE: 'de' });
  });

  after(async () => {
    for (const { page, problems } of pages) assert.deepEqual(ownProblems(problems), [], `problems of ${page.url()}`);
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  async function open(options) {
    await host.request('DELETE', '/__test/calls');
    const opened = await openMainPage(browser, host, options);
    pages.push(opened);
    return opened.page;
  }
  const systemLangCalls = async () => (await host.calls()).filter((c) => c.cmd === 'get_system_lang').length;

  it('renders in English first, then in the system language, and never stores it', async () => {
    let hold;
    const page = await open({ beforeGoto: async (p) => (hold = await holdCalls(p, 'get_system_lang')) });
    await hold.waitFor();
    assert.equal(await startLabel(page), 'Start');
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Tasks');
    await hold.release();
    await eventually(() => startLabel(page), 'Starten');
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Aufgaben');
    assert.equal(await stored(page), null);
    assert.equal(await systemLangCalls(), 1);

    // The next start asks again.
    await page.reload();
    await eventually(() => startLabel(page), 'Starten');
    assert.equal(await systemLangCalls(), 2);
    assert.equal(await stored(page), null);
  });

  // [stored value, language shown, whether the system is asked]
  const STORED_CASES = [
    ['ja', '開始', false],
    ['fr', 'Starten', true],
    ['', 'Starten', true],
  ];

  for (const [value, label, asks] of STORED_CASES) {
    it(`starts with "${value}" stored in ${label}, ${asks ? 'asking' : 'without asking'} the system`, async () => {
      const page = await open({ storage: { 'tidewell.lang': value } });
      await eventually(() => startLabel(page), label);
      // Give an unawaited call time to arrive before counting.
      await page.getByRole('tab').nth(1).click();
      await page.locator('.tw-history').waitFor();
      assert.equal(await systemLangCalls(), asks ? 1 : 0);
    });
  }

  it('stores a language picked in the General panel, and the next start opens in it without asking', async () => {
    const page = await open();
    await eventually(() => startLabel(page), 'Starten');
    await page.getByRole('tab', { name: 'Einstellungen' }).click();
    await page.getByRole('combobox', { name: 'Sprache' }).selectOption('es');
    await eventually(() => startLabel(page), 'Iniciar');
    assert.equal(await stored(page), 'es');

    await host.request('DELETE', '/__test/calls');
    await page.reload();
    await eventually(() => startLabel(page), 'Iniciar');
    await page.getByRole('tab', { name: 'Historial' }).click();
    await page.locator('.tw-history').waitFor();
    assert.equal(await systemLangCalls(), 0);
  });

  it('counts enabled and all tasks in the engine bar', async () => {
    for (let i = 0; i < 5; ++i) {
      const watch = join(host.root, `w${i}`);
      mkdirSync(watch, { recursive: true });
      assert.equal((await host.invoke('create_task', { name: `t${i}`, watch, output: watch })).status, 200);
      if (i >= 3) await host.invoke('set_task_enabled', { name: `t${i}`, enabled: false });
    }
    const page = await open({ storage: { 'tidewell.lang': 'en' } });
    assert.equal(await page.locator('.tw-enginebar__count').textContent(), 'Tasks 3/5');
    for (let i = 0; i < 5; ++i) await host.invoke('remove_task', { name: `t${i}` });
  });

  // [language, the toast for a task removed behind the page's back]
  const NOT_FOUND_CASES = [
    ['en', 'error: Toggle failed: Task not found: gone-{err}'],
    ['zh', 'error: 切换失败: 任务不存在: gone-{err}'],
  ];

  for (const [lang, toast] of NOT_FOUND_CASES) {
    it(`shows a missing task's backend message on a page in ${lang}`, async () => {
      const watch = join(host.root, 'gone');
      mkdirSync(watch, { recursive: true });
      // A name that looks like a placeholder stays as it is.
      assert.equal((await host.invoke('create_task', { name: 'gone-{err}', watch, output: watch })).status, 200);
      const page = await open({ storage: { 'tidewell.lang': lang } });
      await page.locator('.tw-card__name', { hasText: 'gone-{err}' }).waitFor();
      await host.invoke('remove_task', { name: 'gone-{err}' });
      await page.locator('.tw-card input[type="checkbox"]').first().click();
      await eventually(() => toastTexts(page), [toast]);
    });
  }

  // [language, how a date reads, a processed and a failed file's outcome]
  const HISTORY_CASES = [
    ['en', /^\d\d\/\d\d\/\d{4}, \d\d:\d\d:\d\d$/, 'ok', 'fail'],
    ['de', /^\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d$/, 'OK', 'Fehler'],
    ['ja', /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/, '成功', '失敗'],
    ['es', /^\d\d\/\d\d\/\d{4}, \d\d:\d\d:\d\d$/, 'Correcto', 'Error'],
    ['zh', /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/, '成功', '失败'],
  ];

  it('writes the History dates and outcomes in the page language', async () => {
    const watch = join(host.root, 'hist-in');
    const output = join(host.root, 'hist-out');
    mkdirSync(watch, { recursive: true });
    assert.equal((await host.invoke('create_task', { name: 'hist', watch, output })).status, 200);
    copyFileSync(join(FIXTURES, 'grey.jpg'), join(watch, 'good.jpg'));
    // Cut short: its header reads, its picture does not.
    const whole = readFileSync(join(FIXTURES, 'jpeg_few_scans.jpg'));
    writeFileSync(join(watch, 'broken.jpg'), whole.subarray(0, Math.floor(whole.length * 0.7)));
    assert.equal((await host.invoke('run_task_now', { name: 'hist' })).status, 200);
    try {
      for (const [lang, date, ok, fail] of HISTORY_CASES) {
        const page = await open({ storage: { 'tidewell.lang': lang } });
        await page.locator('[role="tab"]').nth(1).click();
        const rows = page.locator('.tw-table__row');
        await eventually(() => rows.count(), 2);
        const cells = await rows.evaluateAll((list) =>
          list.map((row) => [row.querySelector('td').textContent, row.querySelector('td:last-child').textContent]),
        );
        for (const [when] of cells) assert.match(when, date, lang);
        assert.deepEqual(cells.map(([, outcome]) => outcome).sort(), [ok, fail].sort(), lang);
      }
    } finally {
      await host.invoke('remove_task', { name: 'hist' });
    }
  });

  it("keeps the cause behind a failed task-folder removal's English message", async (t) => {
    const watch = join(host.root, 'busy-in');
    mkdirSync(watch, { recursive: true });
    assert.equal((await host.invoke('create_task', { name: 'busy', watch, output: watch })).status, 200);
    // A mount inside the task folder: its mount point cannot be removed.
    const mountPoint = join(host.dataDir, 'tasks', 'busy', 'mounted');
    mkdirSync(mountPoint);
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', mountPoint], { stdio: 'pipe' });
    } catch (error) {
      t.skip(`cannot mount here: ${error.message}`);
      return;
    }
    try {
      const page = await open({ storage: { 'tidewell.lang': 'en' } });
      const card = page.locator('.tw-card', { hasText: 'busy' });
      await card.getByRole('button', { name: 'Delete' }).click();
      await page.locator('dialog[open]').getByRole('button', { name: 'Delete' }).click();
      await eventually(async () => (await toastTexts(page)).length, 1);
      const [refused] = (await host.calls()).filter((c) => c.cmd === 'remove_task' && !c.ok);
      assert.match(refused.error, /^删除任务目录失败: /);
      const cause = refused.error.slice('删除任务目录失败'.length);
      assert.deepEqual(await toastTexts(page), [`error: Delete failed: Failed to delete the task directory${cause}`]);
    } finally {
      execFileSync('umount', [mountPoint]);
    }
  });
});
