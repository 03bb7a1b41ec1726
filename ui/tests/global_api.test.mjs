// The scripts the desktop shell injects before a page's own, run over a fake bridge.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

const SOURCE = readFileSync(new URL('../../app/config/global_api_scripts.cpp', import.meta.url), 'utf8');
const SCRIPTS = [...SOURCE.matchAll(/R"js\(([\s\S]*?)\)js"/g)].map((m) => m[1]);

function install(win, answer) {
  const calls = [];
  win.webkit = {
    messageHandlers: {
      tidewell: {
        postMessage: async ({ cmd, args }) => {
          calls.push([cmd, args]);
          return answer(cmd, args);
        },
      },
    },
  };
  for (const script of SCRIPTS) new Function('window', script)(win);
  return { api: win.__TIDEWELL__, calls, emit: (event, payload) => win.__twEvent?.({ event, payload }) };
}

describe('injected updater API', () => {
  it('hears the download events while the call runs, passes every event on, and restores the page hook', async () => {
    for (const outcome of [null, 'signature mismatch']) {
      const win = {};
      const pageHeard = [];
      const hook = (message) => pageHeard.push(message);
      win.__twEvent = hook;
      const events = [];
      const shell = install(win, (cmd) => {
        if (cmd === 'plugin:event|listen') return 11;
        if (cmd === 'plugin:updater|download_and_install') {
          shell.emit('updater://download', { event: 'Started', data: {} });
          shell.emit('other', 1);
          if (outcome) throw new Error(outcome);
        }
        return null;
      });
      assert.equal(SCRIPTS.length, 5);
      const run = shell.api.updater.downloadAndInstall(5, (e) => events.push(e));
      if (outcome) await assert.rejects(run, (e) => e === outcome);
      else assert.equal(await run, null);
      shell.emit('updater://download', { event: 'Finished', data: {} });
      assert.deepEqual(events, [{ event: 'Started', data: {} }]);
      assert.equal(pageHeard.length, 3, 'the page hook still hears every event');
      assert.equal(win.__twEvent, hook);
      assert.deepEqual(shell.calls, [
        ['plugin:event|listen', { event: 'updater://download' }],
        ['plugin:updater|download_and_install', { rid: 5 }],
        ['plugin:event|unlisten', { event: 'updater://download', eventId: 11 }],
      ]);
    }
  });

  it('checks with no arguments and restarts through the process command', async () => {
    const shell = install({}, (cmd) => (cmd === 'plugin:updater|check' ? { rid: 1, version: '1.0.0' } : null));
    assert.deepEqual(await shell.api.updater.check(), { rid: 1, version: '1.0.0' });
    await shell.api.process.relaunch();
    assert.deepEqual(shell.calls, [
      ['plugin:updater|check', {}],
      ['plugin:process|restart', {}],
    ]);
  });
});
