// Starts the page-test host and a headless Chromium for the page tests.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Pinned so that dates and numbers render the same on every machine.
export const TIME_ZONE = 'Asia/Shanghai';
export const LOCALE = 'en-US';
// The moment the page's clock starts at.
export const START_TIME = new Date('2026-03-02T09:30:00+08:00');

const KEY_HEADER = 'X-Tidewell-Key';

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
  await context.addInitScript((key) => {
    globalThis.__twInvokeKey = key;
    globalThis.__twViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      globalThis.__twViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  }, host.key);
  const page = await context.newPage();
  await page.clock.install({ time: options.time ?? START_TIME });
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
