// The script editor and its AI panel in a real browser, against the real dispatcher, with the
// AI service played by a chat server on 127.0.0.1.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { axeFaults, clearToasts, eventually, launchBrowser, openPage, startHost, toastTexts } from './pagehost.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const VALID = [
  'function on_file(file)',
  '  return {',
  '    { op = "convert", format = "webp", quality = 80 },',
  '    { op = "save", dir = "2024" },',
  '  }',
  'end',
].join('\n');

// An OpenAI-style chat service. `reply` answers each request: {status, body} or a promise of it.
async function startChatStub() {
  // `abandoned` counts the requests whose client went away before an answer.
  const stub = { requests: [], abandoned: 0, reply: () => ({ status: 200, body: { choices: [{ message: { content: VALID } }] } }) };
  const server = createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (raw += chunk));
    req.on('end', async () => {
      const body = JSON.parse(raw);
      stub.requests.push({ path: req.url, auth: req.headers.authorization, body });
      res.on('close', () => {
        if (!res.writableEnded) stub.abandoned += 1;
      });
      const answer = await stub.reply(body);
      if (res.destroyed) return;
      res.writeHead(answer.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stub.base = `http://127.0.0.1:${server.address().port}/v1`;
  stub.close = () => new Promise((resolve) => server.close(resolve));
  // Requests in flight are held by the tests; end their sockets when closing.
  stub.server = server;
  return stub;
}

const content = (text) => ({ status: 200, body: { choices: [{ message: { content: text } }] } });
const userText = (request) => request.body.messages.find((m) => m.role === 'user').content;

describe('script editor and AI panel', () => {
  let host;
  let stub;
  let browser;
  let context;
  let page;
  const folders = {};

  const invoke = async (cmd, args) => {
    const { status, value } = await host.invoke(cmd, args);
    assert.equal(status, 200, `${cmd}: ${JSON.stringify(value)}`);
    return value;
  };
  const saveSettings = (key) =>
    invoke('save_ai_settings_cmd', { s: { api_base: stub.base, api_key: key, model: 'm1', api_protocol: 'openai' } });
  const storedScript = (name) => readFileSync(join(host.dataDir, 'tasks', name, 'script.lua'), 'utf8');

  const card = (name) => page.locator('.tw-card', { has: page.locator('.tw-card__name', { hasText: name }) });
  const button = (text) => page.getByRole('button', { name: text, exact: true });
  const editorText = () => page.locator('.tw-editor__text');
  const editorError = () => page.locator('.tw-editor > .tw-editor__error');
  // The editor's one error line where it stands for the panel's actions.
  const panelError = () => page.locator('.tw-ai .tw-ai__error');
  const errorLines = () => page.locator('.tw-editor__error');
  const preview = () => page.locator('.tw-ai__preview');
  // The toasts shown since the last clearToasts(), without their kind.
  const toasts = async () => (await toastTexts(page)).map((text) => text.replace(/^\w+: /, ''));
  const toastShown = (prefix) =>
    eventually(async () => (await toasts()).some((text) => text.startsWith(prefix)), true);
  const dryLines = () => page.locator('.tw-ai__dry li').allTextContents();

  async function openEditor(name) {
    await card(name).getByRole('button', { name: 'Edit Script' }).click();
    await card(name).locator('.tw-editor').waitFor();
  }
  async function ask(text) {
    if ((await page.locator('.tw-ai').count()) === 0) await button('AI Generate').click();
    await page.locator('.tw-ai textarea').first().fill(text);
    await button('Generate').click();
  }

  before(async () => {
    host = await startHost();
    stub = await startChatStub();
    for (const name of ['alpha', 'beta']) {
      const watch = join(host.root, `${name}-in`);
      const output = join(host.root, `${name}-out`);
      mkdirSync(watch);
      mkdirSync(output);
      writeFileSync(join(watch, 'a.png'), PNG);
      folders[name] = { watch, output };
      await invoke('create_task', { name, watch, output });
    }
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    stub?.server.closeAllConnections();
    await stub?.close();
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  beforeEach(async () => {
    await context?.close();
    await saveSettings('sk-test');
    stub.requests = [];
    stub.reply = () => content(VALID);
    ({ context, page } = await openPage(browser, host, '/'));
    await page.locator('.tw-card__name', { hasText: 'beta' }).waitFor();
  });

  it('generates a script, dry-runs it on the sample and applies it', async () => {
    const before = storedScript('alpha');
    await openEditor('alpha');
    assert.equal(await editorText().inputValue(), before);
    stub.reply = () => content('```lua\n' + VALID + '\n```');
    await ask('webp at 80 into 2024');
    await preview().waitFor();
    assert.equal(await preview().inputValue(), VALID);
    // What the service was asked: the guide as the system text, the script and the request.
    const [request] = stub.requests;
    assert.equal(request.path, '/v1/chat/completions');
    assert.equal(request.auth, 'Bearer sk-test');
    assert.equal(userText(request), `【当前脚本】\n${before}\n\n【需求】\nwebp at 80 into 2024`);
    // Nothing is written before Apply.
    assert.equal(storedScript('alpha'), before);

    await button('Dry run').click();
    await page.locator('.tw-ai__dry li').first().waitFor();
    assert.deepEqual(await dryLines(), [
      'convert: transcode to webp, quality 80, size cap none',
      'save: write to output/2024',
    ]);
    assert.equal(storedScript('alpha'), before);
    assert.deepEqual(
      readdirSync(folders.alpha.watch),
      ['a.png'],
      'a dry run moves nothing',
    );

    await clearToasts(page);
    await button('Apply').click();
    await page.locator('.tw-ai').waitFor({ state: 'detached' });
    assert.equal(storedScript('alpha'), VALID);
    assert.equal(await editorText().inputValue(), VALID);
    assert.deepEqual(await toasts(), ['Applied — generated script saved and validated']);
  });

  it('puts an invalid generated script into the preview and refuses to apply it unchanged', async () => {
    const before = storedScript('alpha');
    stub.reply = () => content('local x = 1');
    await clearToasts(page);
    await openEditor('alpha');
    await ask('anything');
    await preview().waitFor();
    assert.equal(await preview().inputValue(), 'local x = 1');
    // The sandbox's reason, inside the panel's own text, in the page's language.
    assert.equal(
      await panelError().textContent(),
      'Generated content failed validation:\nThe script has no global function on_file\n' +
        'Content moved to the preview box — edit it and "Apply", or copy it to ask for a fix.',
    );
    assert.deepEqual(await toasts(), []);

    await button('Apply').click();
    await page.waitForFunction(() =>
      document.querySelector('.tw-editor__error')?.textContent.startsWith('Script validation failed'),
    );
    assert.equal(await preview().inputValue(), 'local x = 1');
    assert.equal(storedScript('alpha'), before);

    // Mended in the preview, it applies.
    await preview().fill(VALID);
    await button('Apply').click();
    await page.locator('.tw-ai').waitFor({ state: 'detached' });
    assert.equal(storedScript('alpha'), VALID);
    assert.equal(await errorLines().count(), 0);
  });

  it('keeps a refused key in the panel until the next action, and shows a missing key as the banner alone', async () => {
    stub.reply = () => ({ status: 401, body: { error: { message: 'Incorrect API key provided' } } });
    await openEditor('beta');
    await clearToasts(page);
    await ask('x');
    await panelError().waitFor();
    // What happened in plain words, the service's own behind Details.
    assert.match(await panelError().textContent(), /^Generate failed: The AI service refused the API key \(HTTP 401\)Details/);
    assert.match(await panelError().locator('.tw-details__text').textContent(), /^AI service error: HTTP 401\b.*Incorrect API key provided$/);
    // Long past a toast's life, it is still there.
    await page.clock.runFor(10_000);
    assert.equal(await panelError().count(), 1);
    assert.deepEqual(await toasts(), []);
    assert.equal(await preview().count(), 0);
    assert.equal(await errorLines().count(), 1);

    await clearToasts(page);
    await saveSettings('   ');
    stub.requests = [];
    await button('Generate').click();
    const banner = page.locator('.tw-banner', { hasText: 'AI generation needs an API key first.' });
    await banner.waitFor();
    await button('Generate').waitFor();
    assert.equal(stub.requests.length, 0, 'no request without a key');
    assert.deepEqual(await toasts(), [], 'no toast for a missing key');
    assert.equal(await errorLines().count(), 0, 'the next action took the line away');
    assert.equal(await preview().count(), 0);
    await banner.getByRole('button', { name: 'Open Settings' }).click();
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Settings');
  });

  it('shows the key banner without moving what is under the pointer, and leaves a note in its place when the key is saved', async () => {
    await page.setViewportSize({ width: 1000, height: 680 });
    await saveSettings('');
    await openEditor('beta');
    await button('AI Generate').click();
    await page.locator('.tw-ai textarea').first().fill('x');
    const content = page.locator('.tw-content');
    await button('Generate').scrollIntoViewIfNeeded();
    const banner = page.locator('.tw-block:not(.tw-banner-place) > .tw-banner', { hasText: 'AI generation needs an API key first.' });
    const inView = async () => {
      const [b, c] = await Promise.all([banner.boundingBox(), content.boundingBox()]);
      return b.y >= c.y && b.y + b.height <= c.y + c.height;
    };
    // Scrolled down to Generate, far below where the banner appears.
    assert.ok((await content.evaluate((el) => el.scrollTop)) > 300);
    const generate = await button('Generate').boundingBox();
    await button('Generate').click();
    await banner.waitFor();
    await eventually(inView, true);
    // The pointer is still on Generate: it stays where it was.
    assert.deepEqual(await button('Generate').boundingBox(), generate);

    await banner.getByRole('button', { name: 'Open Settings' }).click();
    await page.locator('input[name="api_key"]').fill('sk-new');
    const model = page.locator('input[name="model"]');
    const before = await model.boundingBox();
    // Leaving the key field saves it, which clears the banner while the pointer is on Model.
    await model.click();
    await banner.waitFor({ state: 'detached' });
    assert.deepEqual(await model.boundingBox(), before);
    // Not an empty band: the banner's place says the key is saved.
    const note = page.locator('.tw-banner-place[role="status"]');
    assert.equal(await note.textContent(), 'API key saved — AI generation is ready to use.');
    assert.ok(await note.isVisible());
    await eventually(() => page.evaluate(() => document.activeElement?.getAttribute('name')), 'model');
    // Another section starts at its top, and the banner's space is gone with it.
    await page.getByRole('button', { name: 'General', exact: true }).click();
    assert.equal(await page.locator('.tw-banner-place').count(), 0);
  });

  it('stops the generation of a task the editor moved away from, and offers its answer nowhere', async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    stub.abandoned = 0;
    stub.reply = (body) => (userText({ body }).endsWith('for alpha') ? held : content('-- beta\n' + VALID));
    await openEditor('alpha');
    const alphaAnswered = page.waitForResponse(
      (r) => r.url().endsWith('/__invoke') && (r.request().postData() ?? '').includes('for alpha'),
    );
    await ask('for alpha');
    await button('Generating…').waitFor();
    await eventually(() => stub.requests.length, 1);
    await openEditor('beta');
    await button('AI Generate').click();
    // Moving away stopped alpha's request at the service; its call ends as cancelled.
    await eventually(() => stub.abandoned, 1);
    assert.equal(await (await alphaAnswered).json(), 'AI 请求已取消');
    release(content('-- alpha\n' + VALID));
    assert.equal(await preview().count(), 0);
    assert.equal(await card('alpha').locator('.tw-editor').count(), 0);
    // Beta's own generation is not held up by alpha's.
    await ask('for beta');
    await preview().waitFor();
    assert.equal(await preview().inputValue(), '-- beta\n' + VALID);
  });

  // [what the dry run meets, how it is set up and put back, the reason shown beside Dry run]
  const DRY_RUN_FAILURES = [
    [
      'a plan without op',
      async () => {
        await preview().fill('function on_file(file)\n  return { { format = "webp" } }\nend');
        return async () => preview().fill(VALID);
      },
      'Dry run failed: Operation #1 is missing the field op',
    ],
    [
      'a watch folder without a sample',
      async () => {
        rmSync(join(folders.beta.watch, 'a.png'));
        return async () => writeFileSync(join(folders.beta.watch, 'a.png'), PNG);
      },
      'No sample file in the watch directory yet — drop an image in first, then dry run',
    ],
  ];

  for (const [what, breakIt, reason] of DRY_RUN_FAILURES) {
    it(`clears the last dry-run lines and says why beside Dry run for ${what}`, async () => {
      await openEditor('beta');
      await ask('x');
      await preview().waitFor();
      await button('Dry run').click();
      await page.locator('.tw-ai__dry li').first().waitFor();
      const lines = await dryLines();
      assert.deepEqual(await axeFaults(page), []);
      const mend = await breakIt();
      try {
        await button('Dry run').click();
        await panelError().waitFor();
        assert.equal(await panelError().textContent(), reason);
        assert.deepEqual(await dryLines(), []);
        assert.deepEqual(await axeFaults(page), []);
        assert.equal(await errorLines().count(), 1);
        // Right under the row of the button that was pressed.
        assert.deepEqual(
          await panelError().evaluate((el) => [...el.previousElementSibling.querySelectorAll('button')].map((b) => b.textContent)),
          ['Dry run', 'Apply', 'Discard'],
        );
      } finally {
        await mend();
      }
      await button('Dry run').click();
      await page.locator('.tw-ai__dry li').first().waitFor();
      assert.deepEqual(await dryLines(), lines);
      assert.equal(await errorLines().count(), 0);
    });
  }

  it('shows the backend texts of the panel in German', async () => {
    await context.close();
    ({ context, page } = await openPage(browser, host, '/', { storage: { 'tidewell.lang': 'de' } }));
    stub.reply = () => content('local x = 1');
    await card('alpha').getByRole('button', { name: 'Skript bearbeiten' }).click();
    await button('Mit KI erzeugen').click();
    await page.locator('.tw-ai textarea').first().fill('x');
    await button('Erzeugen').click();
    await panelError().waitFor();
    assert.match(await panelError().textContent(), /^Der erzeugte Inhalt hat die Prüfung nicht bestanden:\nDem Skript fehlt die globale Funktion on_file\n/);

    await preview().fill('function on_file(file)\n  return { { format = "webp" } }\nend');
    await button('Probelauf').click();
    await page.locator('.tw-ai__error', { hasText: 'Probelauf' }).waitFor();
    // The dry run's reason replaces the generation's: one line.
    assert.deepEqual(await errorLines().allTextContents(), ['Probelauf fehlgeschlagen: Operation #1: Das Feld op fehlt']);

    // Another language: the line is drawn again in it, from the backend's message.
    await page.getByRole('tab', { name: 'Einstellungen' }).click();
    await page.locator('.ovk-general select').first().selectOption('ja');
    await page.getByRole('tab', { name: 'タスク' }).click();
    assert.deepEqual(await errorLines().allTextContents(), ['試行に失敗しました: 操作 #1 にフィールド op がありません']);
    await page.getByRole('tab', { name: '設定' }).click();
    await page.locator('.ovk-general select').first().selectOption('de');
    await page.getByRole('tab', { name: 'Aufgaben' }).click();
    await preview().fill(VALID);
    await button('Probelauf').click();
    await page.locator('.tw-ai__dry li').first().waitFor();
    assert.deepEqual(await dryLines(), ['convert: umwandeln in webp, Qualität 80, Größengrenze keine', 'save: schreiben nach Ausgabe/2024']);
  });

  it('cancels a generation that gets no answer, at the service too', async () => {
    stub.reply = () => new Promise(() => undefined);
    stub.abandoned = 0;
    await openEditor('alpha');
    await host.request('DELETE', '/__test/calls');
    await ask('never answered');
    await button('Generating…').waitFor();
    await eventually(() => stub.requests.length, 1);
    assert.deepEqual(await axeFaults(page), []);
    await button('Cancel').click();
    await button('Generate').and(page.locator(':enabled')).waitFor();
    assert.equal(await button('Cancel').count(), 0);
    // The backend let the request go and answered the call as cancelled; nothing of it shows.
    await eventually(() => stub.abandoned, 1);
    const calls = async () => (await host.calls()).filter((c) => c.cmd === 'ai_generate_script' || c.cmd === 'cancel_ai_call');
    await eventually(async () => (await calls()).length, 2);
    const generation = (await calls()).find((c) => c.cmd === 'ai_generate_script');
    const cancel = (await calls()).find((c) => c.cmd === 'cancel_ai_call');
    assert.equal(generation.error, 'AI 请求已取消');
    assert.deepEqual(cancel.args, { callId: generation.args.callId });
    assert.equal(await errorLines().count(), 0);
    assert.equal(await preview().count(), 0);
    // The panel is free for the next one.
    stub.reply = () => content(VALID);
    await button('Generate').click();
    await preview().waitFor();
  });

  it('validates the edited script and writes it only when it compiles', async () => {
    const before = storedScript('beta');
    await openEditor('beta');
    await editorText().fill('function on_file(');
    await button('Validate').click();
    await editorError().waitFor();
    assert.match(await editorError().textContent(), /^Script validation failed: /);
    assert.equal(storedScript('beta'), before);
    await editorText().fill(VALID + '\r\n');
    await clearToasts(page);
    await button('Validate').click();
    await toastShown('Script for "beta" saved and validated');
    assert.equal(await editorError().count(), 0);
    assert.equal(storedScript('beta'), VALID + '\n', 'a text area hands over line feeds');
  });

  it('copies the task guide to the clipboard, and says why when it cannot', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
    await openEditor('alpha');
    await clearToasts(page);
    await button('Copy AI Prompt').click();
    await toastShown('AI prompt copied to clipboard');
    const guide = await invoke('get_ai_prompt', { name: 'alpha' });
    assert.ok(guide.length > 100);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), guide);

    // The task folder vanished behind the page's back: the command's own reason is shown.
    const moved = join(host.root, 'alpha-away');
    const dir = join(host.dataDir, 'tasks', 'alpha');
    renameSync(dir, moved);
    try {
      await button('Copy AI Prompt').click();
      await toastShown('Copy failed: Task not found: alpha');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), guide);
    } finally {
      renameSync(moved, dir);
    }
  });
});
