// The Settings view and the update dialog in a real browser, against the page-test host's real
// dispatcher, a real AI settings file and a loopback chat service.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import {
  LOCALE,
  START_TIME,
  TIME_ZONE,
  WAIT,
  clearToasts,
  holdCalls,
  launchBrowser,
  openPage,
  startHost,
  toastTexts,
} from './pagehost.mjs';

const DAY = 24 * 3600 * 1000;

// A chat service on 127.0.0.1 whose answer the test sets; it records what it was sent. A reply of
// 'hold' answers nothing, and notes when the client goes away.
async function startChatStub() {
  const stub = { requests: [], abandoned: 0, reply: { status: 401, body: { error: { message: 'invalid api key' } } } };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      stub.requests.push({ url: request.url, auth: request.headers.authorization, body });
      if (stub.reply === 'hold') {
        response.on('close', () => (stub.abandoned += 1));
        return;
      }
      const { status, body: answer } = stub.reply;
      response.writeHead(status, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(answer));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stub.base = `http://127.0.0.1:${server.address().port}/v1`;
  stub.close = () => new Promise((resolve) => server.close(resolve));
  return stub;
}

// Waits for `probe` to answer a true value; the bound only keeps a broken page from hanging the
// run, so it is far above what a busy machine takes.
async function until(probe, what, timeout = WAIT) {
  const end = Date.now() + timeout;
  do {
    const value = await probe();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  } while (Date.now() < end);
  throw new Error(`timed out waiting for ${what}`);
}

describe('settings view', () => {
  let host;
  let browser;
  let stub;
  const open = [];

  const callsOf = async (cmd) => (await host.calls()).filter((call) => call.cmd === cmd);
  // The four settings as stored; where the key is kept is read on its own.
  const stored = async () => {
    const { api_base, api_key, model, api_protocol } = (await host.invoke('get_ai_settings')).value;
    return { api_base, api_key, model, api_protocol };
  };
  const store = (s) => host.invoke('save_ai_settings_cmd', { s });

  async function settingsPage(options = {}) {
    const opened = await openPage(browser, host, '/', options);
    open.push(opened.context);
    const { page } = opened;
    await page.locator('.tw-tab', { hasText: 'Settings' }).click();
    return opened;
  }

  async function aiSection(options) {
    const opened = await settingsPage(options);
    await opened.page.locator('.tw-settings__navitem', { hasText: 'AI Service' }).click();
    // The section opens before the stored settings have arrived; every test stores a base.
    await until(async () => (await opened.page.locator('input[name=api_base]').inputValue()) !== '', 'the stored settings');
    return opened;
  }

  before(async () => {
    // No Secret Service answers here, whatever the machine has: keys are kept by the file.
    host = await startHost({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tidewell-test-bus' });
    browser = await launchBrowser();
    stub = await startChatStub();
  });

  beforeEach(async () => {
    while (open.length > 0) await open.pop().close();
    await host.request('POST', '/__test/reset');
    rmSync(join(host.dataDir, 'ai_settings.toml.kestrane-tmp'), { recursive: true, force: true });
    await store({ api_base: stub.base, api_key: 'sk-stored', model: 'gpt-4o-mini', api_protocol: 'openai' });
    await host.request('DELETE', '/__test/calls');
  });

  after(async () => {
    while (open.length > 0) await open.pop().close();
    await browser?.close();
    await stub?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  it('saves a text field only when it leaves with a change, with all four fields once', async () => {
    const { page } = await aiSection();
    const base = page.locator('input[name=api_base]');
    assert.equal(await base.inputValue(), stub.base);
    assert.equal(await page.locator('input[name=api_key]').getAttribute('type'), 'password');

    await base.focus();
    await page.locator('input[name=model]').focus();
    await base.fill(stub.base + '/');
    await base.fill(stub.base);
    await page.locator('input[name=model]').focus();
    assert.deepEqual(await callsOf('save_ai_settings_cmd'), [], 'an unchanged field sends nothing');

    await base.fill('http://127.0.0.1:9/v9');
    await page.locator('input[name=model]').focus();
    await page.locator('.tw-settings__saved', { hasText: 'Saved' }).waitFor();
    const saves = await callsOf('save_ai_settings_cmd');
    assert.deepEqual(
      saves.map((call) => call.args),
      [{ s: { api_base: 'http://127.0.0.1:9/v9', api_key: 'sk-stored', model: 'gpt-4o-mini', api_protocol: 'openai' } }],
    );
    assert.equal((await stored()).api_base, 'http://127.0.0.1:9/v9');
  });

  it('says where the key is kept, as it is after each change', async () => {
    const { page } = await aiSection();
    const place = page.locator('.tw-settings__keyplace');
    const master = join(host.root, 'xdg-config', 'tidewell', 'master.key');
    assert.equal(
      await place.textContent(),
      `The API key is kept encrypted in a file in the data directory; the key that opens it is kept in a private file, ${master}. Do not share either file.`,
    );
    const key = page.locator('input[name=api_key]');
    await key.fill('');
    await page.locator('input[name=model]').focus();
    await until(async () => (await place.textContent()).startsWith('Once saved,'), 'the hint for no key');
    assert.equal((await stored()).api_key, '');
    await key.fill('sk-again');
    await page.locator('input[name=model]').focus();
    await until(async () => (await place.textContent()).includes(master), 'the hint for the file');
  });

  it('keeps a stored key it cannot read now when another field is saved', async () => {
    // Sealed under a master key that is nowhere here and that a keyring might hold: locked.
    writeFileSync(
      join(host.dataDir, 'ai_settings.toml'),
      `api_base = "${stub.base}"\napi_key = "enc1:${Buffer.alloc(60, 7).toString('base64')}"\nmodel = "m1"\n`,
    );
    const { page } = await aiSection();
    const key = page.locator('input[name=api_key]');
    assert.equal(await key.inputValue(), '');
    assert.equal(await key.getAttribute('placeholder'), 'Stored — keyring locked');
    assert.match(await page.locator('.tw-settings__keyplace').textContent(), /^An API key is stored, but the keyring/);
    const sealed = (await stored()).api_key;
    const model = page.locator('input[name=model]');
    await model.fill('m2');
    await key.focus();
    await page.locator('.tw-settings__saved').waitFor();
    // The key field was entered and left empty: nothing more is sent.
    await model.focus();
    assert.deepEqual(await stored(), { api_base: stub.base, api_key: sealed, model: 'm2', api_protocol: 'openai' });
    assert.equal((await callsOf('save_ai_settings_cmd')).length, 1);
    // The connection test needs the key, and says beside its button why it cannot have it.
    await page.locator('button', { hasText: 'Test Connection' }).click();
    await page.locator('.tw-settings__test-error', { hasText: 'The stored API key cannot be read' }).waitFor();
  });

  it('takes no typing while the stored settings are on their way, so none is lost unsaved', async () => {
    let hold;
    const { page } = await settingsPage({ beforeGoto: async (p) => (hold = await holdCalls(p, 'get_ai_settings')) });
    await page.locator('.tw-settings__navitem', { hasText: 'AI Service' }).click();
    await hold.waitFor();
    const form = page.locator('.tw-settings__form');
    assert.equal(await form.getAttribute('aria-busy'), 'true');
    for (const name of ['api_protocol', 'api_base', 'api_key', 'model'])
      assert.equal(await page.locator(`[name=${name}]`).isDisabled(), true, name);

    await hold.release();
    await page.locator('.tw-settings__form[aria-busy="false"]').waitFor();
    const key = page.locator('input[name=api_key]');
    assert.equal(await key.inputValue(), 'sk-stored');
    await key.fill('sk-typed');
    await page.locator('input[name=model]').focus();
    await page.locator('.tw-settings__saved', { hasText: 'Saved' }).waitFor();
    assert.equal((await stored()).api_key, 'sk-typed');
  });

  it('shows "Saved" until 2.5 s after the latest save', async () => {
    const { page } = await aiSection();
    await page.clock.pauseAt(START_TIME.getTime() + DAY);
    const note = page.locator('.tw-settings__saved');
    await page.locator('select[name=api_protocol]').selectOption('anthropic');
    await note.waitFor();
    assert.equal((await stored()).api_protocol, 'anthropic', 'the protocol is saved as soon as it is chosen');
    await page.clock.runFor(2499);
    assert.equal(await note.count(), 1);
    await page.clock.runFor(1);
    assert.equal(await note.count(), 0);

    await page.locator('select[name=api_protocol]').selectOption('openai');
    await note.waitFor();
    await page.clock.runFor(1000);
    await page.locator('select[name=api_protocol]').selectOption('anthropic');
    await until(async () => (await callsOf('save_ai_settings_cmd')).length === 3, 'the third save');
    // The page's clock stands still, so the note's time counts from the save's answer however
    // late the page receives it.
    await page.locator('.tw-settings__saving').waitFor({ state: 'detached' });
    await note.waitFor();
    await page.clock.runFor(2000);
    assert.equal(await note.count(), 1, 'the second save keeps the note past the first one\'s 2.5 s');
    await page.clock.runFor(499);
    assert.equal(await note.count(), 1);
    await page.clock.runFor(1);
    assert.equal(await note.count(), 0);
  });

  it('sets back only the refused field and saves the other edits with the next good save', async () => {
    const { page } = await aiSection();
    // The settings file's temporary sibling is a folder: the write is refused, even for root.
    mkdirSync(join(host.dataDir, 'ai_settings.toml.kestrane-tmp'));
    const model = page.locator('input[name=model]');
    await model.fill('unsaved-model');
    // The protocol changes while the model field keeps the focus and its unsaved text.
    await page.evaluate(() => {
      const select = document.querySelector('select[name=api_protocol]');
      select.value = 'anthropic';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const error = page.locator('.tw-settings__error');
    await error.waitFor();
    assert.match(await error.textContent(), /^Failed to save — change reverted: .+/);
    assert.equal(await page.locator('select[name=api_protocol]').inputValue(), 'openai');
    assert.equal(await model.inputValue(), 'unsaved-model');
    assert.equal(await page.locator('.tw-settings__saved').count(), 0);
    assert.deepEqual(await stored(), { api_base: stub.base, api_key: 'sk-stored', model: 'gpt-4o-mini', api_protocol: 'openai' });

    rmSync(join(host.dataDir, 'ai_settings.toml.kestrane-tmp'), { recursive: true });
    await page.locator('input[name=api_base]').focus();
    await page.locator('.tw-settings__saved').waitFor();
    assert.equal(await error.count(), 0, 'a good save clears the error line');
    assert.deepEqual(await stored(), { api_base: stub.base, api_key: 'sk-stored', model: 'unsaved-model', api_protocol: 'openai' });
  });

  it('tests the connection with the saved settings: a success as a toast, a failure beside the button until the next test', async () => {
    const { page } = await aiSection();
    const failure = page.locator('.tw-settings__test-error');
    // [the service's reply, the toast, the line beside the button]
    const cases = [
      [{ status: 401, body: { error: { message: 'invalid api key' } } }, undefined, /^Connection failed: The AI service refused the API key \(HTTP 401\)Details/],
      [{ status: 200, body: { choices: [{ message: { role: 'assistant', content: 'pong' } }] } }, /^Connection OK — model replied: pong$/, undefined],
    ];
    for (const [index, [reply, toast, line]] of cases.entries()) {
      stub.reply = reply;
      stub.requests.length = 0;
      await clearToasts(page);
      await page.locator('button', { hasText: 'Test Connection' }).click();
      await until(async () => (await callsOf('test_ai_connection')).length === index + 1, 'the answer');
      await page.locator('button', { hasText: 'Test Connection' }).and(page.locator(':enabled')).waitFor();
      const shown = (await toastTexts(page)).map((text) => text.replace(/^\w+: /, ''));
      if (toast) assert.match(shown.join('\n'), toast);
      else assert.deepEqual(shown, []);
      if (line) {
        assert.match(await failure.textContent(), line);
        // The service's own words are one click away.
        const details = failure.locator('details');
        assert.equal(await details.evaluate((d) => d.open), false);
        await failure.getByText('Details').click();
        assert.equal(await details.evaluate((d) => d.open), true);
        assert.match(await details.locator('.tw-details__text').innerText(), /HTTP 401.*invalid api key/);
      } else assert.equal(await failure.count(), 0);
      assert.equal(stub.requests.length, 1);
      assert.equal(stub.requests[0].auth, 'Bearer sk-stored');
      assert.equal(stub.requests[0].url, '/v1/chat/completions');
    }
  });

  it('cancels a connection test that gets no answer, at the service too', async () => {
    const { page } = await aiSection();
    stub.reply = 'hold';
    stub.requests.length = 0;
    stub.abandoned = 0;
    try {
      await page.locator('button', { hasText: 'Test Connection' }).click();
      await page.locator('button', { hasText: 'Testing…' }).waitFor();
      await until(async () => stub.requests.length === 1, 'the request at the service');
      await page.locator('button', { hasText: 'Cancel' }).click();
      await page.locator('button', { hasText: 'Test Connection' }).and(page.locator(':enabled')).waitFor();
      assert.equal(await page.locator('button', { hasText: 'Cancel' }).count(), 0);
      // The backend let the request go, and answered the page's call as cancelled.
      await until(async () => stub.abandoned === 1, 'the request dropped');
      await until(async () => (await callsOf('test_ai_connection')).length === 1, 'the cancelled call answered');
      const [call] = await callsOf('test_ai_connection');
      assert.equal(call.error, 'AI 请求已取消');
      assert.equal(typeof call.args.callId, 'string');
      assert.deepEqual((await callsOf('cancel_ai_call')).map((c) => c.args), [{ callId: call.args.callId }]);
      assert.equal(await page.locator('.tw-settings__test-error').count(), 0);
      assert.deepEqual(await toastTexts(page), []);
    } finally {
      stub.reply = { status: 401, body: { error: { message: 'invalid api key' } } };
    }
  });

  it('opens on the tray menu event with the stored settings, an unknown protocol shown as openai', async () => {
    const { page } = await openPage(browser, host, '/').then((opened) => (open.push(opened.context), opened));
    await page.locator('.tw-tab', { hasText: 'Tasks' }).waitFor();
    await store({ api_base: 'https://example.test/v1', api_key: 'sk-tray', model: 'm-tray', api_protocol: 'gemini' });
    await host.request('DELETE', '/__test/calls');
    await until(async () => (await host.emit('open-settings', null, 'main')).value.delivered === 1, 'the page listening');
    await page.locator('.tw-tab--active', { hasText: 'Settings' }).waitFor();
    // The host logs a call once it has answered it, which can trail the page's switch.
    await until(async () => (await callsOf('get_ai_settings')).length === 1, 'the settings load');
    await page.locator('.tw-settings__navitem', { hasText: 'AI Service' }).click();
    // The answer may still be on its way when the section opens.
    await until(
      async () => (await page.locator('input[name=api_base]').inputValue()) === 'https://example.test/v1',
      'the stored settings in the form',
    );
    assert.equal(await page.locator('input[name=api_key]').inputValue(), 'sk-tray');
    assert.equal(await page.locator('input[name=model]').inputValue(), 'm-tray');
    assert.equal(await page.locator('select[name=api_protocol]').inputValue(), 'openai');

    // Another tab and back: the section stays and the settings are read again.
    await page.locator('.tw-tab', { hasText: 'History' }).click();
    await store({ api_base: 'https://example.test/v2', api_key: 'sk-tray', model: 'm-tray', api_protocol: 'anthropic' });
    await host.emit('open-settings', null, 'main');
    await until(async () => (await page.locator('input[name=api_base]').count()) === 1, 'the AI section');
    await until(async () => (await page.locator('input[name=api_base]').inputValue()) === 'https://example.test/v2', 'the reload');
    assert.equal(await page.locator('select[name=api_protocol]').inputValue(), 'anthropic');
  });

  it('follows a stored theme, the system scheme under System, and "light" as the class light', async () => {
    const opened = await openPage(browser, host, '/', {});
    open.push(opened.context);
    const { page } = opened;
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => localStorage.setItem('tidewell.theme', 'dark'));
    await page.reload();
    const light = () => page.evaluate(() => document.documentElement.classList.contains('light'));
    const bg = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
    await page.locator('.tw-tab', { hasText: 'Settings' }).click();
    assert.deepEqual([await light(), await bg()], [false, '#191b21']);
    const pressed = () => page.locator('.ovk-segmented__item[aria-pressed=true]').textContent();
    assert.equal(await pressed(), 'Dark');

    await page.locator('.ovk-segmented__item', { hasText: 'System' }).click();
    assert.deepEqual([await light(), await bg()], [true, '#f6f6f8']);
    await page.emulateMedia({ colorScheme: 'dark' });
    await until(async () => (await light()) === false, 'the system going dark');
    await page.locator('.ovk-segmented__item', { hasText: 'Light' }).click();
    assert.equal(await light(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('tidewell.theme')), 'light');
    assert.equal(await pressed(), 'Light');
  });

  it('shows the log tail on Diagnostics and reloads it on Refresh', async () => {
    const { page } = await settingsPage();
    await page.locator('.tw-settings__navitem', { hasText: 'Diagnostics' }).click();
    await until(async () => (await callsOf('get_logs')).length === 1, 'the log');
    const [call] = await callsOf('get_logs');
    assert.deepEqual(call.args, { lines: 200 });
    const block = page.locator('.tw-settings__log');
    const lines = call.result;
    // The host logs the call before the page has its answer.
    const shown = lines.length === 0 ? 'No logs' : lines.join('\n');
    await until(async () => (await block.textContent()) === shown, 'the log shown');
    await page.locator('button', { hasText: 'Refresh' }).click();
    await until(async () => (await callsOf('get_logs')).length === 2, 'the second read');
    // Choosing another section reads nothing.
    await page.locator('.tw-settings__navitem', { hasText: 'General' }).click();
    assert.equal((await callsOf('get_logs')).length, 2);
  });

  it('shows the version and opens the four links from the About panel', async () => {
    const { page } = await settingsPage();
    await page.locator('.tw-settings__navitem', { hasText: 'About' }).click();
    await page.locator('.ovk-about__version', { hasText: 'v0.9.7' }).waitFor();
    const labels = ['Terms of Service', 'Privacy Policy', 'Contact Us', 'Report a Problem'];
    for (const [index, label] of labels.entries()) {
      await page.locator('.ovk-about__link', { hasText: label }).click();
      await until(async () => (await callsOf('plugin:opener|open_url')).length === index + 1, label);
    }
    const urls = (await callsOf('plugin:opener|open_url')).map((call) => [call.args.url, call.ok]);
    assert.deepEqual(urls, [
      ['https://tidewell.app/terms', true],
      ['https://tidewell.app/privacy', true],
      ['mailto:support@tidewell.app', true],
      ['mailto:support@tidewell.app?subject=Tidewell%20Problem%20Report', true],
    ]);
  });

  it('shows the support address to copy when no mail program opens a mail link', async () => {
    const { context, page } = await settingsPage();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
    await page.locator('.tw-settings__navitem', { hasText: 'About' }).click();
    const mail = page.locator('.ovk-about__mail');
    // A web link that fails to open shows nothing; a mail link that fails shows the address.
    await host.script('plugin:opener|open_url', [{ error: 'refused' }, { error: 'No mail program is set up to open mailto: links' }]);
    await page.locator('.ovk-about__link', { hasText: 'Terms of Service' }).click();
    await until(async () => (await callsOf('plugin:opener|open_url')).length === 1, 'the web link');
    assert.equal(await mail.count(), 0);
    await page.locator('.ovk-about__link', { hasText: 'Report a Problem' }).click();
    await mail.waitFor();
    assert.match(await mail.textContent(), /^No mail program is set up on this computer\. Write to this address:/);
    assert.equal(await mail.locator('input').inputValue(), 'support@tidewell.app');
    await mail.getByRole('button', { name: 'Copy address' }).click();
    await mail.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'support@tidewell.app');
  });

  it('keeps the two session switches off until switched, in the desktop settings and the autostart entry', async () => {
    const config = join(host.root, 'xdg-config');
    const entry = join(config, 'autostart', 'tidewell.desktop');
    const { page } = await settingsPage();
    const login = page.getByRole('checkbox', { name: 'Start Tidewell when I log in' });
    const watching = page.getByRole('checkbox', { name: 'Start watching when Tidewell starts' });
    await until(async () => !(await login.isDisabled()), 'the switches loaded');
    assert.deepEqual([await login.isChecked(), await watching.isChecked()], [false, false]);
    assert.equal(existsSync(entry), false);

    await login.click();
    await until(() => login.isChecked(), 'start at login on');
    assert.match(readFileSync(entry, 'utf8'), /^Exec=".*" --background$/m);
    await watching.click();
    await until(() => watching.isChecked(), 'start watching on');
    assert.deepEqual((await host.invoke('get_desktop_settings')).value, { start_at_login: true, start_watching: true, own_entry: false });

    // What the page shows after a reload is what was kept.
    await page.reload();
    await page.locator('.tw-tab', { hasText: 'Settings' }).click();
    await until(async () => !(await login.isDisabled()) && (await login.isChecked()) && (await watching.isChecked()), 'both kept');
    // From the keyboard: the switch keeps the focus while its change is saved, and a second
    // press meanwhile sends nothing.
    const hold = await holdCalls(page, 'set_desktop_settings');
    await login.focus();
    await page.keyboard.press('Space');
    await hold.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('name'));
    assert.equal(await focused(), 'start_at_login');
    assert.equal(await login.isDisabled(), false);
    await page.keyboard.press('Space');
    assert.equal(await login.isChecked(), true);
    await hold.release();
    await until(async () => !(await login.isChecked()), 'start at login off');
    assert.equal(await focused(), 'start_at_login');
    assert.equal((await callsOf('set_desktop_settings')).filter((c) => c.args.s.start_at_login === false).length, 1);
    assert.equal(existsSync(entry), false);

    // An entry that cannot be written: the switch stays off and says why.
    rmSync(join(config, 'autostart'), { recursive: true, force: true });
    writeFileSync(join(config, 'autostart'), '');
    try {
      await login.click();
      const error = page.locator('.tw-session .tw-settings__error');
      await error.waitFor();
      assert.match(await error.textContent(), /^Failed to change the setting: Failed to create .*autostart: /);
      assert.equal(await login.isChecked(), false);
      assert.equal(await watching.isChecked(), true);
    } finally {
      rmSync(join(config, 'autostart'), { force: true });
      await host.invoke('set_desktop_settings', { s: { start_at_login: false, start_watching: false } });
    }
  });

  it("leaves the user's own autostart entry as it is and says so", async () => {
    const entry = join(host.root, 'xdg-config', 'autostart', 'tidewell.desktop');
    const own = '[Desktop Entry]\nType=Application\nExec=tidewell --my-own\n';
    mkdirSync(join(host.root, 'xdg-config', 'autostart'), { recursive: true });
    writeFileSync(entry, own);
    try {
      const { page } = await settingsPage();
      const login = page.getByRole('checkbox', { name: 'Start Tidewell when I log in' });
      const note = page.locator('.tw-session__own');
      await note.waitFor();
      assert.match(await note.textContent(), /^Your own autostart entry tidewell\.desktop is in place/);
      assert.equal(await login.isChecked(), true, 'the session starts it');
      assert.equal(await login.isDisabled(), true);
      const watching = page.getByRole('checkbox', { name: 'Start watching when Tidewell starts' });
      assert.equal(await watching.isDisabled(), false);
      assert.equal(readFileSync(entry, 'utf8'), own);
    } finally {
      rmSync(entry, { force: true });
    }
  });

  it("says that an installed copy's updates come with the system's package manager", async () => {
    await host.script('plugin:app|bundle_type', [{ result: 'deb' }]);
    const { page } = await settingsPage();
    await page.locator('.tw-settings__navitem', { hasText: 'About' }).click();
    const hint = page.locator('.ovk-about__hint');
    await until(async () => (await hint.textContent()).startsWith("Updates come with the system's package manager"), 'the hint');
    assert.equal(await page.locator('.ovk-about__row button').isDisabled(), true);
  });

  it('checks once for two quick presses and toasts up-to-date and failure', async () => {
    const { page } = await settingsPage();
    // The schedule's first check goes by before the presses, so none of them can join it.
    await page.clock.runFor(3_000);
    await until(async () => (await callsOf('plugin:updater|check')).length === 1, 'the scheduled check');
    await page.locator('.tw-settings__navitem', { hasText: 'About' }).click();
    const button = page.locator('.ovk-about__row button');
    // A press while the scheduled check's answer is still on its way joins that check, and a
    // loaded machine can leave it on its way. One press first, answered, leaves none in flight.
    await button.click();
    await until(async () => (await toastTexts(page)).length > 0, 'the first press answered');
    await until(async () => (await button.textContent()) === 'Check for Updates', 'the first press ended');
    const cases = [
      [{ result: null, hold: true }, "You're on the latest version."],
      [{ error: 'manifest unreachable', hold: true }, 'Update check failed.'],
    ];
    for (const [answer, toast] of cases) {
      await host.script('plugin:updater|check', [answer]);
      await host.request('DELETE', '/__test/calls');
      await clearToasts(page);
      await button.click();
      await until(async () => (await button.textContent()) === 'Checking…', 'the check running');
      assert.equal(await button.isDisabled(), true);
      await button.click({ force: true }).catch(() => undefined);
      await page.evaluate(() => document.querySelector('.ovk-about__row button').click());
      await until(() => host.release('plugin:updater|check'), 'the held check');
      await until(async () => (await toastTexts(page)).some((text) => text.endsWith(`: ${toast}`)), toast);
      assert.equal((await callsOf('plugin:updater|check')).length, 1);
      assert.equal(await button.textContent(), 'Check for Updates');
    }
  });
});

describe('update dialog', () => {
  let host;
  let browser;
  const open = [];
  const offer = { rid: 7, version: '1.2.3', date: '2026-03-01T00:00:00Z', body: 'Faster encoding\nFewer crashes' };
  const download = (events, extra = {}) =>
    host.script('plugin:updater|download_and_install', [
      { result: null, hold: true, events: events.map((payload) => ({ event: 'updater://download', payload })), ...extra },
    ]);
  const countOf = async (cmd) => (await host.calls()).filter((call) => call.cmd === cmd).length;

  // A page whose clock stands still from its first script on; returns it once the main page
  // has mounted, with the mount's page time.
  async function frozenPage(lang) {
    await host.request('DELETE', '/__test/calls');
    const context = await browser.newContext({ locale: LOCALE, timezoneId: TIME_ZONE });
    context.setDefaultTimeout(WAIT);
    open.push(context);
    await context.addInitScript(
      ({ key, lang }) => {
        globalThis.__twInvokeKey = key;
        if (lang) localStorage.setItem('tidewell.lang', lang);
      },
      { key: host.key, lang },
    );
    const page = await context.newPage();
    await page.clock.install({ time: START_TIME });
    await page.clock.pauseAt(START_TIME.getTime() + 1000);
    await page.goto(host.origin + '/');
    const asked = async () => {
      for (let wait = 0; wait < 10; wait += 1) {
        if ((await countOf('get_status')) > 0) return true;
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      return false;
    };
    // Page time moves a millisecond at a time, and only while the page has not mounted, however
    // long a busy machine takes to load it.
    const end = Date.now() + 60_000;
    while (!(await asked()) && Date.now() < end) await page.clock.runFor(1);
    assert.equal(await countOf('get_status'), 1, 'the page mounted');
    return page;
  }

  before(async () => {
    // No Secret Service answers here, whatever the machine has: keys are kept by the file.
    host = await startHost({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tidewell-test-bus' });
    browser = await launchBrowser();
  });

  beforeEach(async () => {
    while (open.length > 0) await open.pop().close();
    await host.request('POST', '/__test/reset');
  });

  after(async () => {
    while (open.length > 0) await open.pop().close();
    await browser?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  it('checks nothing before 3,000 ms, once at 3,000 and again 14,400,000 ms later', async () => {
    await host.script('plugin:updater|check', [{ result: null }]);
    const page = await frozenPage();
    const checks = () => countOf('plugin:updater|check');
    const settle = () => new Promise((resolve) => setTimeout(resolve, 150));
    await page.clock.runFor(2999);
    await settle();
    assert.equal(await checks(), 0);
    await page.clock.runFor(1);
    await until(async () => (await checks()) === 1, 'the first check');
    await page.clock.runFor(14_399_999);
    await settle();
    assert.equal(await checks(), 1);
    await page.clock.runFor(1);
    await until(async () => (await checks()) === 2, 'the second check');
    assert.equal(await page.locator('dialog.ovk-update[open]').count(), 0, 'no update, no dialog');
  });

  for (const [name, events, shown] of [
    ['without a content length stays at 0 %', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 4096 } }, { event: 'Progress', data: { chunkLength: 999999 } }], 0],
    ['that adds up to all bytes shows 99 %', [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 400 } }, { event: 'Progress', data: { chunkLength: 600 } }], 99],
  ]) {
    it(`offers, downloads and restarts: a download ${name} until the shell completes`, async () => {
      await host.script('plugin:updater|check', [{ result: offer }]);
      await download(events);
      const page = await frozenPage();
      await page.clock.runFor(3000);
      const dialog = page.locator('dialog.ovk-update[open]');
      await dialog.waitFor();
      assert.equal(await dialog.locator('h2').textContent(), 'New version 1.2.3');
      assert.equal(await dialog.locator('.ovk-update__notes').innerText(), 'Faster encoding\nFewer crashes');
      await dialog.locator('button', { hasText: 'Update now' }).click();
      const status = dialog.locator('.ovk-update__status');
      // The page listens before it asks; the host sends the events when the call arrives.
      await until(async () => (await host.calls()).some((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'updater://download'), 'the listen');
      await until(async () => (await status.textContent()) === `Downloading update… ${shown}%`, `${shown} %`);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(await status.textContent(), `Downloading update… ${shown}%`);
      assert.equal(await dialog.locator('button').count(), 0, 'no buttons while downloading');
      assert.equal(await dialog.locator('[role=progressbar]').getAttribute('aria-valuenow'), String(shown));
      assert.equal((await host.calls()).filter((c) => c.cmd === 'plugin:updater|download_and_install').length, 0, 'still held');

      await until(() => host.release('plugin:updater|download_and_install'), 'the held download');
      await until(async () => (await status.textContent()) === 'Update downloaded and ready to install.', 'ready');
      assert.equal(await dialog.locator('[role=progressbar]').getAttribute('aria-valuenow'), '100');
      const download_call = (await host.calls()).find((c) => c.cmd === 'plugin:updater|download_and_install');
      assert.deepEqual(download_call.args, { rid: 7 });
      assert.deepEqual(await dialog.locator('button').allTextContents(), ['Install and Restart']);
      await page.keyboard.press('Escape');
      assert.equal(await dialog.count(), 1, 'Escape does not close a ready dialog');
      await dialog.locator('button', { hasText: 'Install and Restart' }).click();
      await until(async () => (await countOf('plugin:process|restart')) === 1, 'the restart');
    });
  }

  it('drops an offer on Later and offers it again at the next check; failures offer Retry', async () => {
    await host.script('plugin:updater|check', [{ result: { rid: 1, version: '2.0.0' } }, { result: { rid: 2, version: '2.0.0' } }]);
    await host.script('plugin:updater|download_and_install', [{ error: 'signature mismatch' }, { result: null }]);
    const page = await frozenPage();
    await page.clock.runFor(3000);
    const dialog = page.locator('dialog.ovk-update[open]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ovk-update__notes').count(), 0, 'no notes, no paragraph');
    await dialog.locator('button', { hasText: 'Later' }).click();
    await until(async () => (await dialog.count()) === 0, 'the dialog closing');

    await page.clock.runFor(14_400_000);
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await until(async () => (await dialog.count()) === 0, 'Escape as Later');
    await page.clock.runFor(14_400_000);
    await dialog.waitFor();
    assert.equal(await countOf('plugin:updater|check'), 3);

    await dialog.locator('button', { hasText: 'Update now' }).click();
    await dialog.locator('.ovk-update__status', { hasText: 'Update download failed.' }).waitFor();
    assert.deepEqual(await dialog.locator('button').allTextContents(), ['Later', 'Retry']);
    await dialog.locator('button', { hasText: 'Retry' }).click();
    await dialog.locator('.ovk-update__status', { hasText: 'Update downloaded and ready to install.' }).waitFor();
    const rids = (await host.calls()).filter((c) => c.cmd === 'plugin:updater|download_and_install').map((c) => c.args.rid);
    assert.deepEqual(rids, [2, 2]);
    // While the dialog stands, a scheduled check asks the shell nothing.
    await page.clock.runFor(14_400_000);
    assert.equal(await countOf('plugin:updater|check'), 3);
  });

  it('speaks German on a German page', async () => {
    await host.script('plugin:updater|check', [{ result: offer }]);
    const page = await frozenPage('de');
    await page.clock.runFor(3000);
    const dialog = page.locator('dialog.ovk-update[open]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').textContent(), 'Neue Version 1.2.3');
    assert.deepEqual(await dialog.locator('button').allTextContents(), ['Später', 'Jetzt aktualisieren']);
  });
});
