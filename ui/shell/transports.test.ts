import { describe, expect, it } from 'vitest';
import { httpTransport, type HttpHost } from './http_transport';
import { failureText } from './transport';
import { webkitTransport, type WebkitHost } from './webkit_transport';

function webkitHost(reply: (message: unknown) => Promise<unknown>) {
  const sent: unknown[] = [];
  const host: WebkitHost = {
    webkit: { messageHandlers: { tidewell: { postMessage: (m) => (sent.push(m), reply(m)) } } },
  };
  return { host, sent };
}

describe('desktop transport', () => {
  it('sends the command and its arguments and resolves with the reply', async () => {
    const { host, sent } = webkitHost(async () => ({ state: 'running' }));
    const t = webkitTransport(host);
    await expect(t.invoke('get_status', { a: 1 })).resolves.toEqual({ state: 'running' });
    expect(sent).toEqual([{ cmd: 'get_status', args: { a: 1 } }]);
  });

  it('turns a rejected reply back into the plain message text', async () => {
    const { host } = webkitHost(async () => {
      throw new Error('Command plugin:window|set_size not allowed by ACL');
    });
    await expect(webkitTransport(host).invoke('plugin:window|set_size', {})).rejects.toBe(
      'Command plugin:window|set_size not allowed by ACL',
    );
  });

  it('delivers pushed events to the handlers of that event until they unsubscribe', () => {
    const { host } = webkitHost(async () => null);
    const t = webkitTransport(host);
    const got: unknown[] = [];
    const stop = t.subscribe('open-settings', (p) => got.push(p));
    t.subscribe('other', () => got.push('wrong'));
    host.__twEvent!({ event: 'open-settings', payload: 1 });
    stop();
    host.__twEvent!({ event: 'open-settings', payload: 2 });
    expect(got).toEqual([1]);
  });

  it('refuses to start without the bridge', () => {
    expect(() => webkitTransport({})).toThrow();
  });

  it('percent-encodes the whole path into the asset address', () => {
    const { host } = webkitHost(async () => null);
    expect(webkitTransport(host).assetUrl('/tmp/out dir/a#1.png')).toBe(
      'asset://localhost/%2Ftmp%2Fout%20dir%2Fa%231.png',
    );
  });
});

function httpHost(status: number, body: string) {
  const requests: Array<{ input: string; init: { method: string; headers: Record<string, string>; body: string } }> =
    [];
  const streams: Array<{ path: string; push: (data: string) => void }> = [];
  const host: HttpHost = {
    fetch: async (input, init) => {
      requests.push({ input, init });
      return { ok: status >= 200 && status < 300, status, text: async () => body };
    },
    openEvents: (path, onMessage) => streams.push({ path, push: onMessage }),
  };
  return { host, requests, streams };
}

describe('test-host transport', () => {
  it('posts the command, its arguments and the window label as JSON, with the invoke key', async () => {
    const { host, requests } = httpHost(200, '"running"');
    await expect(httpTransport(host, 'tray-menu', 'k1').invoke('start_engine', { x: true })).resolves.toBe(
      'running',
    );
    expect(requests).toHaveLength(1);
    expect(requests[0].input).toBe('/__invoke');
    expect(requests[0].init.method).toBe('POST');
    expect(requests[0].init.headers['X-Tidewell-Key']).toBe('k1');
    expect(JSON.parse(requests[0].init.body)).toEqual({ cmd: 'start_engine', args: { x: true }, window: 'tray-menu' });
  });

  it.each([
    ['an empty body', 200, '', null],
    ['null', 200, 'null', null],
    ['an array', 200, '["a","b"]', ['a', 'b']],
  ])('resolves %s', async (_name, status, body, expected) => {
    const { host } = httpHost(status, body);
    await expect(httpTransport(host, 'main').invoke('x', {})).resolves.toEqual(expected);
  });

  it.each([
    ['a JSON string', 400, '"任务不存在: a"', '任务不存在: a'],
    ['plain text', 500, 'Internal error', 'Internal error'],
    ['a JSON object', 400, '{"k":1}', '{"k":1}'],
  ])('rejects with the message when the host answers %s', async (_name, status, body, expected) => {
    const { host } = httpHost(status, body);
    await expect(httpTransport(host, 'main').invoke('x', {})).rejects.toBe(expected);
  });

  it('rejects a success reply that is not JSON', async () => {
    const { host } = httpHost(200, '<html>');
    await expect(httpTransport(host, 'main').invoke('x', {})).rejects.toMatch(/invalid reply/);
  });

  it('opens one event stream for its window and ignores malformed messages', () => {
    const { host, streams } = httpHost(200, 'null');
    const t = httpTransport(host, 'tray-menu', 'k/1');
    const got: unknown[] = [];
    t.subscribe('a', (p) => got.push(p));
    t.subscribe('b', (p) => got.push(p));
    expect(streams.map((s) => s.path)).toEqual(['/__events?window=tray-menu&key=k%2F1']);
    streams[0].push('not json');
    streams[0].push('{"payload":3}');
    streams[0].push('{"event":"b","payload":{"paused":true}}');
    expect(got).toEqual([{ paused: true }]);
  });

  it('addresses local files through the host', () => {
    const { host } = httpHost(200, 'null');
    expect(httpTransport(host, 'main').assetUrl('/a b/c.png')).toBe('/__asset/%2Fa%20b%2Fc.png');
  });
});

describe('failure text', () => {
  it.each([
    ['text', 'x', 'x'],
    ['an Error', new Error('boom'), 'boom'],
    ['a number', 5, '5'],
    ['undefined', undefined, 'undefined'],
  ])('of %s', (_n, reason, expected) => {
    expect(failureText(reason)).toBe(expected);
  });
});
