// The tray-menu page in a real browser, served by the page-test host, which answers the tray
// commands with its own engine state and writes down what they asked of the window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { WAIT, launchBrowser, openPage, startHost } from './pagehost.mjs';

const TRAY = '/tray_menu.html?v=2';

function labels(page) {
  return page.locator('[role="menuitem"]').allTextContents();
}

async function trayCalls(host, command) {
  return (await host.calls()).filter((c) => c.window === 'tray-menu' && c.cmd === command);
}

async function traySteps(host) {
  return (await host.request('GET', '/__test/tray')).value;
}

// A colour token of the kit's theme CSS, for the dark root or the light one, in the form the
// browser computes (rgb(r, g, b) for a hex value).
const TOKENS_CSS = readFileSync(new URL('../kit/tokens.css', import.meta.url), 'utf8');
function themeToken(name, light) {
  const selector = light ? ':root.light {' : ':root {';
  const start = TOKENS_CSS.indexOf(selector);
  assert.notEqual(start, -1, `no ${selector} block in tokens.css`);
  const block = TOKENS_CSS.slice(start, TOKENS_CSS.indexOf('}', start));
  const value = block.match(new RegExp(`\\s${name}:\\s*([^;]+);`))?.[1].trim();
  assert.ok(value, `no ${name} in the ${selector} block of tokens.css`);
  const hex = value.match(/^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i);
  return hex ? `rgb(${hex.slice(1).map((h) => parseInt(h, 16)).join(', ')})` : value;
}

// How the page looks as to its theme: the root's class and scheme, the menu's colours.
function themeLook(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const menu = document.querySelector('[role="menu"]');
    const item = document.querySelector('[role="menuitem"]');
    return {
      light: root.classList.contains('light'),
      scheme: root.style.colorScheme,
      surface: getComputedStyle(menu).backgroundColor,
      text: getComputedStyle(item).color,
    };
  });
}

function expectedLook(light) {
  return {
    light,
    scheme: light ? 'light' : 'dark',
    surface: themeToken('--surface', light),
    text: themeToken('--text', light),
  };
}

// The bound only keeps a broken page from hanging the run; a busy machine takes far less.
async function eventually(check, what, timeout = WAIT) {
  const end = Date.now() + timeout;
  do {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  } while (Date.now() < end);
  assert.fail(`never happened: ${what}`);
}

describe('tray-menu page', () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  it('renders the menu, hides its window at load and fits 210 x 150 under its policy', async () => {
    await host.request('POST', '/__test/reset');
    const { context, page, problems } = await openPage(browser, host, TRAY);
    await page.locator('[role="menu"][aria-label="Tray menu"]').waitFor();
    assert.deepEqual(await labels(page), ['Pause watching', 'Preferences...', 'Quit']);
    assert.equal(await page.locator('[role="separator"]').count(), 2);
    await eventually(async () => (await trayCalls(host, 'plugin:window|hide')).length === 1, 'hide at load');

    await host.request('DELETE', '/__test/calls');
    await page.evaluate(() => window.__twTrayFit());
    await eventually(async () => (await trayCalls(host, 'resize_tray_menu')).length > 0, 'a fit');
    const fits = await trayCalls(host, 'resize_tray_menu');
    assert.deepEqual(fits.at(-1).args, { width: 210, height: 150 });
    assert.equal(fits.at(-1).ok, true);
    assert.deepEqual(await page.evaluate(() => document.querySelector('[role="menu"]').getBoundingClientRect().width), 210);
    assert.deepEqual(await page.evaluate(() => globalThis.__twViolations), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shows the labels of each pushed state, in Chinese from a Chinese browser', async () => {
    const { context, page } = await openPage(browser, host, TRAY, { locale: 'zh-CN' });
    await page.locator('[role="menu"][aria-label="菜单"]').waitFor();
    assert.deepEqual(await labels(page), ['暂停监控', '首选项...', '退出']);
    await page.evaluate(() => window.__applyState(true, false));
    assert.deepEqual(await labels(page), ['Resume watching', 'Preferences...', 'Quit']);
    await page.evaluate(() => window.__applyState(false, true));
    assert.deepEqual(await labels(page), ['暂停监控', '首选项...', '退出']);
    await context.close();
  });

  it("speaks the main page's language and takes on its theme when the program passes them on", async () => {
    const { context, page, problems } = await openPage(browser, host, TRAY, {
      storage: { 'tidewell.theme': 'light' },
      beforeGoto: (p) => p.emulateMedia({ colorScheme: 'light' }),
    });
    await page.locator('[role="menu"]').waitFor();
    assert.deepEqual(await themeLook(page), expectedLook(true));
    const cases = [
      // [the main page's look, labels, the menu's name, light]
      [{ lang: 'de', theme: 'dark', dark: true }, ['Überwachung pausieren', 'Einstellungen...', 'Beenden'], 'Menü', false],
      [{ lang: 'ja', theme: 'light', dark: false }, ['監視を一時停止', '環境設定...', '終了'], 'メニュー', true],
      [{ lang: 'es', theme: 'dark', dark: true }, ['Pausar la vigilancia', 'Preferencias...', 'Salir'], 'Menú', false],
      [{ lang: 'zh', theme: 'system', dark: false }, ['暂停监控', '首选项...', '退出'], '菜单', true],
      [{ lang: 'en', theme: 'dark', dark: true }, ['Pause watching', 'Preferences...', 'Quit'], 'Tray menu', false],
    ];
    for (const [look, expected, name, light] of cases) {
      await page.evaluate((look) => window.__applyState(false, look.lang === 'zh', look), look);
      assert.deepEqual(await labels(page), expected, look.lang);
      assert.equal(await page.locator('[role="menu"]').getAttribute('aria-label'), name, look.lang);
      assert.equal(await page.evaluate(() => document.documentElement.lang), look.lang);
      assert.deepEqual(await themeLook(page), expectedLook(light), look.lang);
      // Still exactly as tall: the fit does not change with the language.
      assert.equal(await page.evaluate(() => Math.ceil(document.getElementById('tray-root').scrollHeight) + 2), 150, look.lang);
    }
    // The main page's choice stays the main page's to store.
    assert.equal(await page.evaluate(() => localStorage.getItem('tidewell.theme')), 'light');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('moves between its items with the arrow keys and chooses one with Enter', async () => {
    await host.request('POST', '/__test/reset');
    const { context, page } = await openPage(browser, host, TRAY);
    await page.locator('[role="menu"]').waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.dataset?.action ?? 'none');
    assert.equal(await focused(), 'none');
    const steps = [
      ['ArrowDown', 'pause'],
      ['ArrowDown', 'prefs'],
      ['ArrowDown', 'quit'],
      ['ArrowDown', 'pause'],
      ['ArrowUp', 'quit'],
      ['Home', 'pause'],
      ['End', 'quit'],
      ['ArrowUp', 'prefs'],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focused(), expected, key);
    }
    // The item the keys are on is drawn as such.
    assert.notEqual(
      await page.locator('[data-action="prefs"]').evaluate((el) => getComputedStyle(el).backgroundColor),
      await page.locator('[data-action="quit"]').evaluate((el) => getComputedStyle(el).backgroundColor),
    );
    await host.request('DELETE', '/__test/calls');
    await page.keyboard.press('Enter');
    await eventually(async () => (await trayCalls(host, 'tray_menu_action')).length === 1, 'the choice');
    assert.deepEqual((await trayCalls(host, 'tray_menu_action'))[0].args, { action: 'prefs' });
    await context.close();
  });

  it('fades out and hides after Escape', async () => {
    await host.request('POST', '/__test/reset');
    const { context, page } = await openPage(browser, host, TRAY);
    await page.locator('[role="menu"]').waitFor();
    await eventually(async () => (await trayCalls(host, 'plugin:window|hide')).length === 1, 'hide at load');
    await host.request('DELETE', '/__test/calls');
    // The page's clock stands still from here, so the fade cannot end before it is looked at.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#tray-root.closing').count(), 1);
    // The exact timing is the unit test's; here the page's clock runs the fade in the browser.
    await page.clock.runFor(100);
    await eventually(async () => (await trayCalls(host, 'plugin:window|hide')).length >= 1, 'hide after 100 ms');
    assert.equal(await page.locator('#tray-root.closing').count(), 0);
    await context.close();
  });

  it('sends its actions: pause toggles the host engine, prefs opens Settings on the main page', async () => {
    const main = await openPage(browser, host, '/');
    await main.page.locator('[role="tab"]', { hasText: 'Settings' }).waitFor();
    await main.page.locator('[role="tab"]', { hasText: 'History' }).click();
    const tray = await openPage(browser, host, TRAY);
    await tray.page.locator('[role="menu"]').waitFor();

    // No engine: nothing to pause, and the menu is told so.
    await host.request('POST', '/__test/reset');
    await tray.page.locator('[data-action="pause"]').click();
    await eventually(async () => (await traySteps(host)).some((s) => s.step === 'state'), 'a state push');
    assert.deepEqual(await traySteps(host), [
      { step: 'hide', value: null },
      { step: 'state', value: { paused: false } },
    ]);
    // With the host's engine running, pause is a real toggle.
    assert.equal((await host.invoke('start_engine')).value, 'running');
    await host.request('POST', '/__test/reset');
    await tray.page.locator('[data-action="pause"]').click();
    await eventually(async () => (await traySteps(host)).some((s) => s.step === 'state'), 'a state push');
    assert.deepEqual((await traySteps(host)).at(-1), { step: 'state', value: { paused: true } });
    assert.equal((await host.invoke('stop_engine')).status, 200);

    await host.request('POST', '/__test/reset');
    await tray.page.locator('[data-action="prefs"]').click();
    await main.page.locator('.tw-tab--active', { hasText: 'Settings' }).waitFor();
    assert.deepEqual(
      (await traySteps(host)).map((s) => s.step),
      ['hide', 'focus_main', 'emit'],
    );
    assert.deepEqual(tray.problems, []);
    await tray.context.close();
    await main.context.close();
  });

  it('raises nothing when the backend refuses a call or is gone', async () => {
    const own = await startHost();
    const { context, page, problems } = await openPage(browser, own, TRAY);
    await page.locator('[role="menu"]').waitFor();
    // A refused hide, then a backend that is gone altogether.
    await own.script('plugin:window|hide', [{ error: 'refused' }]);
    await page.keyboard.press('Escape');
    await page.clock.runFor(200);
    await eventually(async () => (await own.calls()).some((c) => c.cmd === 'plugin:window|hide' && !c.ok), 'a refusal');
    assert.deepEqual(await own.stop(), { code: 0, signal: null });
    await page.locator('[data-action="prefs"]').click();
    await page.evaluate(() => window.__twTrayFit());
    await page.keyboard.press('Escape');
    await page.clock.runFor(200);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(await labels(page), ['Pause watching', 'Preferences...', 'Quit']);
    assert.deepEqual(
      problems.filter((p) => !/Failed to load resource|net::ERR_CONNECTION_REFUSED/.test(p)),
      [],
    );
    await context.close();
  });

  it('takes its theme from the stored choice, or from the system scheme for "system"', async () => {
    const cases = [
      // stored "tidewell.theme", the browser's prefers-color-scheme → light
      [undefined, 'light', true],
      [undefined, 'dark', false],
      ['system', 'light', true],
      ['system', 'dark', false],
      ['light', 'light', true],
      ['light', 'dark', true],
      ['dark', 'light', false],
      ['dark', 'dark', false],
      // An unknown value counts as no choice.
      ['blue', 'light', true],
      ['blue', 'dark', false],
    ];
    // The two looks must differ, or the table below could not tell them apart.
    assert.notEqual(themeToken('--surface', true), themeToken('--surface', false));
    for (const [stored, scheme, light] of cases) {
      const what = `stored ${stored ?? 'nothing'}, system ${scheme}`;
      const { context, page, problems } = await openPage(browser, host, TRAY, {
        storage: stored === undefined ? {} : { 'tidewell.theme': stored },
        beforeGoto: (p) => p.emulateMedia({ colorScheme: scheme }),
      });
      await page.locator('[role="menu"]').waitFor();
      assert.deepEqual(await themeLook(page), expectedLook(light), what);
      assert.deepEqual(problems, [], what);
      await context.close();
    }
  });

  it('follows a change of the system scheme while open, unless a theme was chosen', async () => {
    const open = async (stored) => {
      const opened = await openPage(browser, host, TRAY, {
        storage: { 'tidewell.theme': stored },
        beforeGoto: (p) => p.emulateMedia({ colorScheme: 'dark' }),
      });
      await opened.page.locator('[role="menu"]').waitFor();
      assert.deepEqual(await themeLook(opened.page), expectedLook(false), stored);
      return opened;
    };
    const system = await open('system');
    const chosen = await open('dark');

    await chosen.page.emulateMedia({ colorScheme: 'light' });
    await system.page.emulateMedia({ colorScheme: 'light' });
    await eventually(async () => (await themeLook(system.page)).light, 'a "system" page turning light');
    assert.deepEqual(await themeLook(system.page), expectedLook(true));
    assert.deepEqual(await themeLook(chosen.page), expectedLook(false));
    await system.page.emulateMedia({ colorScheme: 'dark' });
    await eventually(async () => !(await themeLook(system.page)).light, 'a "system" page turning dark');
    assert.deepEqual(await themeLook(system.page), expectedLook(false));

    for (const { context, problems } of [system, chosen]) {
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});
