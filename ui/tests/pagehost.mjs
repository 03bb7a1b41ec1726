// Starts the page-test host and a headless Chromium for the page tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

// Pinned so that dates and numbers render the same on every machine.
export const TIME_ZONE = 'Asia/Shanghai';
export const LOCALE = 'en-US';
// The moment the page's clock starts at.
export const START_TIME = new Date('2026-03-02T09:30:00+08:00');

const KEY_HEADER = 'X-Tidewell-Key';

// How long a page test waits for a state before it fails. Every wait is for a state, so the
// bound only ends a test whose state never comes; Playwright's own 30 s was spent by an ASan
// build processing the fixtures on two CPUs of a loaded machine.
export const WAIT = 120_000;

function firstLine(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(line));
    child.once('exit', (code) => reject(new Error(`the page-test host ended (${code}) before it listened`)));
    child.once('error', reject);
  });
}

// `env` is added to the host's environment, whose locale variables are otherwise cleared.
export async function startHost(env = {}) {
  const program = process.env.TIDEWELL_PAGEHOST;
  if (!program) throw new Error('TIDEWELL_PAGEHOST must name the tidewell-pagehost program');
  const hostEnv = { ...process.env };
  for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'LANG']) delete hostEnv[name];
  // The host ends when its standard input closes, so it never outlives the test.
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...hostEnv, ...env } });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ready = JSON.parse(await firstLine(child));
  const origin = `http://127.0.0.1:${ready.port}`;

  async function request(method, path, body, key = ready.key) {
    const headers = { 'Content-Type': 'application/json' };
    if (key !== null) headers[KEY_HEADER] = key; // null: no key at all
    const response = await fetch(origin + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, value: text === '' ? null : JSON.parse(text) };
  }

  return {
    ...ready,
    origin,
    request,
    // One call as a page makes it, from outside any page.
    invoke: (cmd, args = {}, window = 'main', key = ready.key) =>
      request('POST', '/__invoke', { cmd, args, window }, key),
    emit: (event, payload, window) => request('POST', '/__test/emit', { event, payload, window }),
    // Each answer is {result} or {error}, optionally with `events` ([{event, payload}], sent to
    // the calling window before the answer) and `hold` (answered only on release(cmd)).
    script: (cmd, answers) => request('POST', '/__test/script', { cmd, answers }),
    release: async (cmd) => (await request('POST', '/__test/release', { cmd })).value.released,
    calls: async () => (await request('GET', '/__test/calls')).value,
    // Closes the host and resolves with its exit status; the sanitizers make a leak fail it.
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
      const status = await exited;
      clearTimeout(timer);
      return status;
    },
  };
}

export async function launchBrowser() {
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: process.env.TIDEWELL_CHROMIUM ?? '/usr/bin/chromium',
    args,
    headless: true,
  });
}

// Opens `path` of the host in a fresh context with the pinned zone, locale and clock. The
// invoke key reaches the page through a script run before the page's own, as the desktop
// shell injects its bridge. Policy violations and page errors are collected in `problems`.
export async function openPage(browser, host, path = '/', options = {}) {
  const context = await browser.newContext({
    locale: options.locale ?? LOCALE,
    timezoneId: options.timeZone ?? TIME_ZONE,
  });
  context.setDefaultTimeout(WAIT);
  await context.addInitScript(
    ({ key, storage }) => {
      globalThis.__twInvokeKey = key;
      // Only once per page: a reload keeps what the page itself stored meanwhile.
      try {
        if (!sessionStorage.getItem('__twSeeded')) {
          sessionStorage.setItem('__twSeeded', '1');
          for (const [name, value] of Object.entries(storage)) localStorage.setItem(name, value);
        }
      } catch {
        // A document without storage (the blank one a page starts on).
      }
      globalThis.__twViolations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        globalThis.__twViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
      );
      // Every toast the page shows, kept after the page removes it: a toast lives 3.5 s of the
      // page's time, which a busy machine can spend before the test looks.
      globalThis.__twToastsSeen = [];
      const seen = new WeakSet();
      const record = (node) => {
        if (node.nodeType !== Node.ELEMENT_NODE) return;
        for (const el of [node, ...node.querySelectorAll('.tw-toast')]) {
          if (!el.classList.contains('tw-toast') || seen.has(el)) continue;
          seen.add(el);
          globalThis.__twToastsSeen.push(el);
        }
      };
      new MutationObserver((changes) => {
        for (const change of changes) change.addedNodes.forEach(record);
      }).observe(document, { childList: true, subtree: true });
    },
    { key: host.key, storage: options.storage ?? {} },
  );
  const page = await context.newPage();
  await page.clock.install({ time: options.time ?? START_TIME });
  await options.beforeGoto?.(page);
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  const response = await page.goto(host.origin + path);
  return { context, page, response, problems };
}

// One call from inside the page, over the page's own origin and policy, as its transport
// makes it: resolves with {status, value}.
export function invokeFromPage(page, cmd, args = {}, window = 'main') {
  return page.evaluate(
    async ({ cmd, args, window }) => {
      const response = await fetch('/__invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tidewell-Key': globalThis.__twInvokeKey },
        body: JSON.stringify({ cmd, args, window }),
      });
      return { status: response.status, value: JSON.parse(await response.text()) };
    },
    { cmd, args, window },
  );
}

// Opens the main page with `storage` (key → text) in the page's local storage before its own
// scripts run, and waits for its first status: the bar counts then read numbers.
export async function openMainPage(browser, host, { storage = {}, waitForStatus = true, ...options } = {}) {
  const opened = await openPage(browser, host, '/', { ...options, storage });
  if (waitForStatus) await opened.page.locator('.tw-enginebar__count', { hasText: /\d+\/\d+/ }).waitFor();
  return opened;
}

// Holds every call of `cmd` the page makes in the browser until release(), then sends it on to
// the host unchanged: the state between a press and its answer can be looked at.
export async function holdCalls(page, cmd) {
  const held = [];
  let arrived = () => undefined;
  let holding = true;
  const handler = async (route) => {
    const body = route.request().postDataJSON();
    if (!holding || body?.cmd !== cmd) return route.fallback();
    held.push(route);
    arrived();
  };
  await page.route('**/__invoke', handler);
  return {
    // Resolves once `count` calls are held.
    async waitFor(count = 1) {
      while (held.length < count) await new Promise((resolve) => (arrived = resolve));
    },
    async release() {
      holding = false;
      for (const route of held.splice(0)) await route.fallback();
      await page.unroute('**/__invoke', handler);
    },
  };
}

// Answers every call of `cmd` with the failure `message`, as the transport delivers one.
export async function failCalls(page, cmd, message) {
  await page.route('**/__invoke', (route) => {
    if (route.request().postDataJSON()?.cmd !== cmd) return route.fallback();
    return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(message) });
  });
}

// Another process holding the engine lock of `dataDir`, as a watcher started from a terminal
// does. Resolves once the lock is held; end() lets it go.
export async function holdEngineLock(dataDir) {
  // Without a fork, the process that holds the lock is the one this test ends.
  const child = spawn('flock', ['--nonblock', '--no-fork', join(dataDir, 'engine.lock'), '-c', 'echo held; exec sleep 600'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const line = await firstLine(child);
  if (line !== 'held') throw new Error(`flock said ${line}`);
  return {
    async end() {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Rules on the page's structure: landmarks, content outside them, headings. axe-core rates
// most of them moderate, but a screen-reader user finds their way by them.
const STRUCTURE_RULES = /^(landmark-.*|region|page-has-heading-one|heading-order|empty-heading)$/;

// The serious and critical accessibility faults axe-core finds in the page as it stands, and
// every fault of its structure, as "rule: target" lines. The script is evaluated through the
// browser's debugging protocol, so the page's own policy does not stop it.
export async function axeFaults(page) {
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => {
    const result = await globalThis.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.flatMap((v) =>
      v.nodes.map((n) => ({ id: v.id, impact: n.impact, text: `${v.id}: ${n.target.join(' ')} (${n.impact}) ${n.failureSummary ?? ''}` })),
    );
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || STRUCTURE_RULES.test(v.id))
    .map((v) => v.text);
}

// The contrast of the keyboard focus indicator of the focused element against the colour
// around it: the outline, or for the controls that draw a halo instead, the halo; each
// composited over the background that shows around the element.
export function focusRingContrast(page) {
  return page.evaluate(() => {
    const channels = (text) => {
      let m = text.match(/^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/);
      if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
      m = text.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/);
      if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
      throw new Error(`unread colour ${text}`);
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
    const luminance = ([r, g, b]) => {
      const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    // The colour around the element: its ancestors' backgrounds, the nearest on top.
    const layers = [];
    for (let el = document.activeElement.parentElement; el; el = el.parentElement) {
      const colour = channels(getComputedStyle(el).backgroundColor);
      if (colour[3] > 0) layers.push(colour);
      if (colour[3] === 1) break;
    }
    let around = [255, 255, 255, 1];
    for (const layer of layers.reverse()) around = over(layer, around);
    const style = getComputedStyle(document.activeElement);
    let ring;
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) {
      ring = style.outlineColor;
    } else {
      const halo = style.boxShadow.split(/,(?![^(]*\))/).find((shadow) => !shadow.includes('inset') && shadow !== 'none');
      if (!halo) return { element: document.activeElement.outerHTML.slice(0, 80), ratio: 0 };
      ring = halo.match(/^(rgba?\([^)]*\)|color\([^)]*\))/)[1];
    }
    const [a, b] = [luminance(over(channels(ring), around)), luminance(around)];
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    const el = document.activeElement;
    return { element: `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 30)}`, ratio };
  });
}

// Waits until the open template box has drawn the template list's answer. Until then its
// cards move as the list arrives, so a click aimed at one can land on another.
export function templateListDrawn(page) {
  return page.getByRole('dialog').locator('.tw-tplgrid[aria-busy="false"]').waitFor();
}

// Every toast the page has shown since it opened or since clearToasts(), on screen or already
// gone, as "kind: text", oldest first.
export function toastTexts(page) {
  return page.evaluate(() =>
    globalThis.__twToastsSeen.map((el) => `${el.className.replace(/^.*tw-toast--/, '')}: ${el.textContent}`),
  );
}

// Forgets the toasts shown so far, so that toastTexts() tells only what comes after.
export function clearToasts(page) {
  return page.evaluate(() => globalThis.__twToastsSeen.splice(0).length);
}

// The toasts on screen now, as "kind: text", oldest first.
export function toastsOnScreen(page) {
  return page.$$eval('.tw-toast', (list) =>
    list.map((el) => `${el.className.replace(/^.*tw-toast--/, '')}: ${el.textContent}`),
  );
}

// The host's calls of `cmd` since the log was last cleared, as their arguments.
export async function argsOf(host, cmd) {
  return (await host.calls()).filter((call) => call.cmd === cmd).map((call) => call.args);
}

// Reads until the value equals `expected` (deep equality), failing with the last reading after
// `timeout` ms of real time.
export async function eventually(read, expected, timeout = WAIT) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    try {
      assert.deepEqual(value, expected);
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The problems of a page that are faults of its own: a refused command is a 400 answer and a
// missing image a 403 or 404, which the browser reports itself.
export function ownProblems(problems) {
  return problems.filter((text) => !text.startsWith('Failed to load resource'));
}

// A task of the host's own, with both folders made.
export async function makeTask(host, name) {
  const watch = join(host.root, `${name}-in`);
  const output = join(host.root, `${name}-out`);
  mkdirSync(watch, { recursive: true });
  mkdirSync(output, { recursive: true });
  const created = await host.invoke('create_task', { name, watch, output });
  assert.equal(created.status, 200, JSON.stringify(created.value));
  return { watch, output };
}

// For a suite that starts hosts and main pages as its tests need them: one browser for the
// suite; at its end, no page may have reported a problem of its own and every host must stop
// cleanly. Call it inside `describe`.
export function mainPageSuite() {
  let browser;
  const hosts = [];
  const pages = [];
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    for (const { page, problems } of pages) assert.deepEqual(ownProblems(problems), [], `problems of ${page.url()}`);
    await browser?.close();
    for (const host of hosts) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });
  return {
    async host(env) {
      const started = await startHost(env);
      hosts.push(started);
      return started;
    },
    async open(started, options) {
      const opened = await openMainPage(browser, started, options);
      pages.push(opened);
      return opened.page;
    },
  };
}
