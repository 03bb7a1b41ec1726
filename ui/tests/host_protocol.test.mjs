// The page-test host's own rules, over plain HTTP: the invoke key, the origin, scripted
// answers of the shell's commands, and the shell's answers the pages rely on.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startHost } from './pagehost.mjs';

const REFUSED_KEY = { status: 403, value: 'the invoke key is missing or wrong' };

describe('page-test host', () => {
  let host;

  before(async () => {
    host = await startHost();
  });

  after(async () => {
    if (host) assert.deepEqual(await host.stop(), { code: 0, signal: null });
  });

  it('refuses every call and control request without the right key, and runs none', async () => {
    const wrong = host.key.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    for (const key of [null, '', wrong, host.key + '0']) {
      const args = { name: 'x', watch: host.root, output: host.root };
      assert.deepEqual(await host.invoke('create_task', args, 'main', key), REFUSED_KEY);
      assert.deepEqual(await host.request('GET', '/__test/calls', undefined, key), REFUSED_KEY);
      assert.deepEqual(await host.request('POST', '/__test/emit', { event: 'e' }, key), REFUSED_KEY);
    }
    const stream = await fetch(`${host.origin}/__events?window=main&key=${wrong}`);
    assert.equal(stream.status, 403);
    assert.deepEqual(await host.invoke('list_tasks'), { status: 200, value: [] });
    assert.deepEqual(
      (await host.calls()).map((c) => c.cmd),
      ['list_tasks'],
    );
  });

  it('refuses calls from a page of another origin as the permission table does', async () => {
    const response = await fetch(`${host.origin}/__invoke`, {
      method: 'POST',
      headers: { 'X-Tidewell-Key': host.key, Origin: 'http://evil.example' },
      body: JSON.stringify({ cmd: 'list_tasks', args: {}, window: 'main' }),
    });
    assert.equal(response.status, 400);
    assert.equal(await response.json(), 'Command list_tasks not allowed by ACL');
  });

  it('answers names nothing serves, and malformed calls, with their messages', async () => {
    assert.deepEqual(await host.invoke('get_Status'), { status: 400, value: 'Command get_Status not found' });
    assert.deepEqual(await host.invoke('plugin:path|join', { paths: ['a'] }), {
      status: 400,
      value: 'Command plugin:path|join not found',
    });
    const bad = await host.request('POST', '/__invoke', { cmd: 7, window: 'main' });
    assert.equal(bad.status, 400);
  });

  it('plays scripted answers of shell commands in turn, the last one for good', async () => {
    assert.deepEqual(await host.invoke('plugin:dialog|open', { options: { directory: true } }), {
      status: 200,
      value: null,
    });
    assert.equal((await host.script('plugin:dialog|open', [{ result: '/srv/in' }, { error: '已取消' }])).status, 200);
    assert.deepEqual(await host.invoke('plugin:dialog|open'), { status: 200, value: '/srv/in' });
    assert.deepEqual(await host.invoke('plugin:dialog|open'), { status: 400, value: '已取消' });
    assert.deepEqual(await host.invoke('plugin:dialog|open'), { status: 400, value: '已取消' });
    // A script never overrides the permission table or the application's own commands.
    assert.deepEqual(await host.invoke('plugin:dialog|open', {}, 'settings'), {
      status: 400,
      value: 'Command plugin:dialog|open not allowed by ACL',
    });
    for (const cmd of ['list_tasks', 'plugin:window|set_size', 'plugin:path|join']) {
      assert.equal((await host.script(cmd, [{ result: 1 }])).status, 400, cmd);
    }
    assert.equal((await host.request('POST', '/__test/reset', {})).status, 200);
    assert.deepEqual(await host.invoke('plugin:dialog|open'), { status: 200, value: null });
  });

  it("answers the shell's identity and applies the opener's address scope", async () => {
    assert.deepEqual(await host.invoke('plugin:app|version'), { status: 200, value: '0.9.7' });
    assert.deepEqual(await host.invoke('plugin:app|name'), { status: 200, value: 'Tidewell' });
    for (const url of ['mailto:help@example.org', 'tel:+4930123', 'https://example.org/terms']) {
      assert.deepEqual(await host.invoke('plugin:opener|open_url', { url }), { status: 200, value: null }, url);
    }
    assert.deepEqual(await host.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
      status: 400,
      value: 'Not allowed to open url file:///etc/passwd',
    });
  });

  it('refuses asset paths outside the scope and malformed ones', async () => {
    for (const [path, status] of [
      [`/__asset/${encodeURIComponent(host.dataDir + '/logs')}`, 403],
      ['/__asset/relative.png', 403],
      ['/__asset/%2Fetc%2Fpasswd%00.png', 400],
      ['/__asset/%2Fetc%2', 400],
    ]) {
      assert.equal((await fetch(host.origin + path)).status, status, path);
    }
  });
});
