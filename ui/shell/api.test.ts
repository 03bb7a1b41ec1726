import { afterEach, describe, expect, it } from 'vitest';
import * as api from './api';
import { EventHub, type Transport } from './transport';

function recording(reply: (cmd: string) => unknown = () => null) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const hub = new EventHub();
  const t: Transport = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const value = reply(cmd);
      if (value instanceof Error) throw value.message;
      return value;
    },
    subscribe: (event, handler) => hub.add(event, handler),
    assetUrl: (path) => `x:${path}`,
  };
  api.setTransport(t);
  return { calls, hub };
}

afterEach(() => api.setTransport(undefined));

describe('page API', () => {
  it.each([
    [() => api.appWindow.minimize(), 'plugin:window|minimize', {}],
    [() => api.appWindow.toggleMaximize(), 'plugin:window|toggle_maximize', {}],
    [() => api.appWindow.close(), 'plugin:window|close', {}],
    [() => api.appWindow.hide(), 'plugin:window|hide', {}],
    [() => api.appWindow.isMaximized(), 'plugin:window|is_maximized', {}],
    [() => api.appWindow.startDragging(), 'plugin:window|start_dragging', {}],
    [() => api.dialog.open({ directory: true }), 'plugin:dialog|open', { options: { directory: true } }],
    [() => api.dialog.message('hi', { kind: 'info' }), 'plugin:dialog|message', { message: 'hi', kind: 'info' }],
    [() => api.opener.openUrl('mailto:a@b.c'), 'plugin:opener|open_url', { url: 'mailto:a@b.c' }],
    [() => api.app.version(), 'plugin:app|version', {}],
    [() => api.app.name(), 'plugin:app|name', {}],
    [() => api.updater.check(), 'plugin:updater|check', {}],
    [() => api.process.restart(), 'plugin:process|restart', {}],
    [() => api.invoke('get_status'), 'get_status', {}],
  ])('%# calls %s', async (call, cmd, args) => {
    const { calls } = recording();
    await call();
    expect(calls).toEqual([[cmd, args]]);
  });

  it('listens through the backend and unlistens once with the id it gave', async () => {
    const { calls, hub } = recording((cmd) => (cmd === 'plugin:event|listen' ? 7 : null));
    const got: unknown[] = [];
    const unlisten = await api.listen('open-settings', (p) => got.push(p));
    hub.dispatch({ event: 'open-settings', payload: 'a' });
    await unlisten();
    await unlisten();
    hub.dispatch({ event: 'open-settings', payload: 'b' });
    expect(got).toEqual(['a']);
    expect(calls).toEqual([
      ['plugin:event|listen', { event: 'open-settings' }],
      ['plugin:event|unlisten', { event: 'open-settings', eventId: 7 }],
    ]);
  });

  it.each([
    ['completes', null],
    ['fails', new Error('signature mismatch')],
  ])('hears the download events only while the download runs, and %s with the shell', async (_, outcome) => {
    const events: unknown[] = [];
    const { calls, hub } = recording((cmd) => {
      if (cmd === 'plugin:event|listen') return 3;
      if (cmd === 'plugin:updater|download_and_install') {
        hub.dispatch({ event: 'updater://download', payload: { event: 'Started', data: {} } });
        return outcome;
      }
      return null;
    });
    const run = api.updater.downloadAndInstall(42, (e) => events.push(e));
    if (outcome) await expect(run).rejects.toBe('signature mismatch');
    else await expect(run).resolves.toBeUndefined();
    hub.dispatch({ event: 'updater://download', payload: { event: 'Finished', data: {} } });
    expect(events).toEqual([{ event: 'Started', data: {} }]);
    expect(calls).toEqual([
      ['plugin:event|listen', { event: 'updater://download' }],
      ['plugin:updater|download_and_install', { rid: 42 }],
      ['plugin:event|unlisten', { event: 'updater://download', eventId: 3 }],
    ]);
  });

  it('drops the local handler when the backend refuses the listen', async () => {
    const { hub } = recording(() => new Error('Command plugin:event|listen not allowed by ACL'));
    const got: unknown[] = [];
    await expect(api.listen('e', (p) => got.push(p))).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    hub.dispatch({ event: 'e', payload: 1 });
    expect(got).toEqual([]);
  });

  it('asks the transport for asset addresses', () => {
    recording();
    expect(api.assetUrl('/p.png')).toBe('x:/p.png');
  });

  it.each([
    ['/', 'main'],
    ['/index.html', 'main'],
    ['/tray_menu.html', 'tray-menu'],
    ['/tray_menu', 'tray-menu'],
    ['/not_tray_menu.html', 'main'],
  ])('the page at %s belongs to the window %s', (path, label) => {
    expect(api.windowLabelFor(path)).toBe(label);
  });
});
