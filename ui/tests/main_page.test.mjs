// The pages in a real browser, served by the page-test host over the real request function,
// permission table and command dispatcher.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { START_TIME, invokeFromPage, launchBrowser, openPage, startHost } from './pagehost.mjs';

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function scriptNames(html, pattern) {
  return [...html.matchAll(pattern)].map((m) => m[1]);
}

async function sha256Source(host, path) {
  const bytes = Buffer.from(await (await fetch(host.origin + path)).arrayBuffer());
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

describe('pages from the page-test host', () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startHost({ LANG: 'ja_JP.UTF-8' });
    browser = await launchBrowser();
    // The page's clock stands still from before its first script, so none of its own timers
    // (the scheduled update check) puts a call into the host's log, however slowly the tests
    // run: the log holds only what they send.
    ({ page } = await openPage(browser, host, '/', {
      beforeGoto: (opened) => opened.clock.pauseAt(START_TIME.getTime() + 60_000),
    }));
  });

  after(async () => {
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  it('serves the main page with the exact policy header and runs it under that policy', async () => {
    const { context, page: fresh, response, problems } = await openPage(browser, host, '/');
    // The hashes, in order: the main page's script, the shared module, the tray-menu script.
    const index = await (await fetch(host.origin + '/')).text();
    const tray = await (await fetch(host.origin + '/tray_menu.html')).text();
    const [main] = scriptNames(index, /<script[^>]*src="(\/assets\/main-[^"]+\.js)"/g);
    const [shared] = scriptNames(index, /<link rel="modulepreload"[^>]*href="(\/assets\/tokens-[^"]+\.js)"/g);
    const [trayMenu] = scriptNames(tray, /<script[^>]*src="(\/assets\/trayMenu-[^"]+\.js)"/g);
    assert.ok(main && shared && trayMenu, 'the pages name their three scripts');
    const hashes = [];
    for (const path of [main, shared, trayMenu]) hashes.push(await sha256Source(host, path));

    assert.equal(
      response.headers()['content-security-policy'],
      `default-src 'self'; script-src 'self' ${hashes.join(' ')}; style-src 'self' 'unsafe-inline'; ` +
        "img-src 'self' asset: data:; media-src 'self' asset:; connect-src 'self' ipc:; " +
        "font-src 'self' data:; object-src 'none'; base-uri 'self'",
    );
    await fresh.locator('#app', { hasText: 'Tidewell' }).waitFor();
    assert.deepEqual(await fresh.evaluate(() => globalThis.__twViolations), []);
    assert.deepEqual(problems, []);
    // The pinned zone and locale hold inside the page, and its clock is the test's.
    const [now, offset, language] = await fresh.evaluate(() => [
      Date.now(),
      new Date().getTimezoneOffset(),
      navigator.language,
    ]);
    assert.deepEqual([offset, language], [-480, 'en-US']);
    assert.ok(now >= START_TIME.getTime() && now < START_TIME.getTime() + 60_000, `page time ${now}`);
    await fresh.evaluate(() => {
      globalThis.__twFired = false;
      setTimeout(() => (globalThis.__twFired = true), 3_600_000);
    });
    assert.equal(await fresh.evaluate(() => globalThis.__twFired), false);
    await fresh.clock.runFor(3_600_000);
    assert.equal(await fresh.evaluate(() => globalThis.__twFired), true);
    await context.close();
  });

  it('serves the tray-menu page with a fresh style nonce that its header names', async () => {
    const nonces = [];
    for (let i = 0; i < 2; ++i) {
      const { context, page: tray, response, problems } = await openPage(browser, host, '/tray_menu.html?v=2');
      const nonce = await tray.evaluate(() => document.querySelector('style').nonce);
      assert.match(nonce, /^[0-9]+$/);
      const policy = response.headers()['content-security-policy'];
      assert.match(policy, new RegExp(`style-src 'self' 'unsafe-inline' 'nonce-${nonce}';`));
      // The inline style with the served nonce applies.
      assert.equal(await tray.evaluate(() => getComputedStyle(document.body).margin), '0px');
      assert.deepEqual(await tray.evaluate(() => globalThis.__twViolations), []);
      assert.deepEqual(problems, []);
      nonces.push(nonce);
      await context.close();
    }
    assert.notEqual(nonces[0], nonces[1]);
  });

  it('round-trips commands from the page to the real dispatcher', async () => {
    const status = await invokeFromPage(page, 'get_status');
    assert.equal(status.status, 200);
    assert.equal(status.value.engine, 'stopped');
    assert.deepEqual(await invokeFromPage(page, 'list_tasks'), { status: 200, value: [] });
    assert.deepEqual(await invokeFromPage(page, 'get_system_lang'), { status: 200, value: 'ja' });

    const watch = join(host.root, 'in');
    const output = join(host.root, 'out');
    mkdirSync(watch);
    mkdirSync(output);
    const created = await invokeFromPage(page, 'create_task', { name: 'photos', watch, output });
    assert.equal(created.status, 200);
    assert.equal(created.value, join(host.dataDir, 'tasks', 'photos'));
    const listed = await invokeFromPage(page, 'list_tasks');
    assert.deepEqual(
      listed.value.map((t) => t.name),
      ['photos'],
    );

    // A failure arrives as its exact message, Chinese text included.
    assert.deepEqual(await invokeFromPage(page, 'get_script', { name: 'nope' }), {
      status: 400,
      value: '任务不存在: nope',
    });
    const log = await host.calls();
    assert.deepEqual(
      log.slice(-3).map((c) => [c.window, c.cmd, c.ok]),
      [
        ['main', 'create_task', true],
        ['main', 'list_tasks', true],
        ['main', 'get_script', false],
      ],
    );
  });

  it('refuses a window command no page is granted, with the exact text, from either window', async () => {
    for (const window of ['main', 'tray-menu']) {
      assert.deepEqual(await invokeFromPage(page, 'plugin:window|set_size', { width: 10, height: 10 }, window), {
        status: 400,
        value: 'Command plugin:window|set_size not allowed by ACL',
      });
    }
    // A granted one runs, and the window state it changes is the page's own.
    assert.deepEqual(await invokeFromPage(page, 'plugin:window|toggle_maximize'), { status: 200, value: null });
    assert.equal((await invokeFromPage(page, 'plugin:window|is_maximized')).value, true);
    assert.equal((await invokeFromPage(page, 'plugin:window|is_maximized', {}, 'tray-menu')).value, false);
    // A window with any other label is granted nothing.
    assert.deepEqual(await invokeFromPage(page, 'plugin:window|minimize', {}, 'settings'), {
      status: 400,
      value: 'Command plugin:window|minimize not allowed by ACL',
    });
  });

  it('carries backend events to the windows that listen to them, and only to those', async () => {
    // The stream is open before the page registers its listener, as the page API does it. The
    // event is one the page itself never listens to, so only this test's listener counts.
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const source = new EventSource(
            `/__events?window=main&key=${encodeURIComponent(globalThis.__twInvokeKey)}`,
          );
          globalThis.__twEvents = [];
          globalThis.__twWaiters = [];
          source.onmessage = (e) => {
            globalThis.__twEvents.push(JSON.parse(e.data));
            for (const wake of globalThis.__twWaiters.splice(0)) wake();
          };
          source.onopen = () => resolve();
          source.onerror = () => reject(new Error('the event stream failed'));
        }),
    );
    const nextEvent = () =>
      page.evaluate(
        (seen) =>
          new Promise((resolve) => {
            const check = () =>
              globalThis.__twEvents.length > seen ? resolve(globalThis.__twEvents[seen]) : globalThis.__twWaiters.push(check);
            check();
          }),
        0,
      );

    assert.deepEqual((await host.emit('tw-probe', { tab: 'about' })).value, { delivered: 0 });
    const listened = await invokeFromPage(page, 'plugin:event|listen', { event: 'tw-probe' });
    assert.equal(listened.status, 200);
    assert.deepEqual((await host.emit('tw-probe', { tab: 'about' }, 'tray-menu')).value, { delivered: 0 });
    // Every open stream of the window counts, the page's own included, so at least this one.
    assert.ok((await host.emit('tw-probe', { tab: 'about' })).value.delivered >= 1);
    assert.deepEqual(await nextEvent(), { event: 'tw-probe', payload: { tab: 'about' } });

    await invokeFromPage(page, 'plugin:event|unlisten', { event: 'tw-probe', eventId: listened.value });
    assert.deepEqual((await host.emit('tw-probe', null)).value, { delivered: 0 });
  });

  it('loads local images through the asset path only inside the scope', async () => {
    const watch = join(host.root, 'pics-in');
    const output = join(host.root, 'pics out');
    mkdirSync(watch);
    mkdirSync(output);
    const image = join(output, 'a #1.png');
    const secret = join(host.dataDir, 'secret.png');
    writeFileSync(image, PNG);
    writeFileSync(secret, PNG);
    const load = (path) =>
      page.evaluate(
        (src) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve('refused');
            img.src = src;
          }),
        `/__asset/${encodeURIComponent(path)}`,
      );

    assert.equal(await load(image), 'refused');
    const created = await invokeFromPage(page, 'create_task', { name: 'pics', watch, output });
    assert.equal(created.status, 200);
    assert.equal(await load(image), 1);
    assert.equal(await load(join(output, '..', 'pics out', 'a #1.png')), 1);
    assert.equal(await load(secret), 'refused');
    assert.equal(await load('/etc/passwd'), 'refused');
  });
});
