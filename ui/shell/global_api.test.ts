// @vitest-environment happy-dom
// The scripts the desktop shell injects before a page's own, run here over a fake bridge.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE = readFileSync(resolve(process.cwd(), '../app/config/global_api_scripts.cpp'), 'utf8');
const SCRIPTS = [...SOURCE.matchAll(/R"js\(([\s\S]*?)\)js"/g)].map((m) => m[1]);

type Win = Window & Record<string, any>;

function install(answer: (cmd: string, args: any) => unknown) {
  const w = window as Win;
  const calls: Array<[string, unknown]> = [];
  w.webkit = {
    messageHandlers: {
      tidewell: {
        postMessage: async ({ cmd, args }: { cmd: string; args: unknown }) => {
          calls.push([cmd, args]);
          return answer(cmd, args);
        },
      },
    },
  };
  for (const script of SCRIPTS) new Function(script)();
  return { api: w.__TIDEWELL__, calls, emit: (event: string, payload: unknown) => w.__twEvent?.({ event, payload }) };
}

describe('global updater API', () => {
  it('hears the download events while the call runs, passes every event on, and restores the page hook', async () => {
    const w = window as Win;
    const pageHeard: unknown[] = [];
    w.__twEvent = (message: unknown) => pageHeard.push(message);
    const before = w.__twEvent;
    const events: unknown[] = [];
    const shell = install((cmd) => {
      if (cmd === 'plugin:event|listen') return 11;
      if (cmd === 'plugin:updater|download_and_install') {
        shell.emit('updater://download', { event: 'Started', data: {} });
        shell.emit('other', 1);
        return null;
      }
      return null;
    });
    await shell.api.updater.downloadAndInstall(5, (e: unknown) => events.push(e));
    shell.emit('updater://download', { event: 'Finished', data: {} });
    expect(events).toEqual([{ event: 'Started', data: {} }]);
    expect(pageHeard).toHaveLength(3);
    expect(w.__twEvent).toBe(before);
    expect(shell.calls).toEqual([
      ['plugin:event|listen', { event: 'updater://download' }],
      ['plugin:updater|download_and_install', { rid: 5 }],
      ['plugin:event|unlisten', { event: 'updater://download', eventId: 11 }],
    ]);
  });
});
