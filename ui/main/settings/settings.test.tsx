// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { setTransport } from '../../shell/api';
import { langStore } from '../i18n';
import type { Page } from '../page';
import { fakeBackend, flush, mount } from '../test_harness';
import type { ActionBanner } from '../types';
import { useSettingsState, type SettingsState } from './settings_state';

afterEach(() => setTransport(undefined));

const STORED = { api_base: 'https://a.test/v1', api_key: '', model: 'm', api_protocol: 'openai' };

// The settings state under a page whose banner and toasts the test reads.
function pageFor(banner?: ActionBanner) {
  const seen = { toasts: [] as string[], banner };
  const page = {
    lang: 'en',
    t: langStore.t,
    message: (reason: unknown) => String(reason),
    toast: (kind: string, text: string) => seen.toasts.push(`${kind}: ${text}`),
    get actionBanner() {
      return seen.banner;
    },
    setActionBanner: (next: ActionBanner | undefined) => (seen.banner = next),
  } as unknown as Page;
  let state!: SettingsState;
  function Probe() {
    state = useSettingsState(page);
    return null;
  }
  return { seen, Probe, state: () => state };
}

describe('settings state', () => {
  it.each([
    ['aikey', 'sk-new', undefined],
    ['aikey', '   ', 'aikey'],
    ['other', 'sk-new', 'other'],
  ])('with the %s banner, saving the key %j leaves the banner %s', async (id, key, left) => {
    fakeBackend({ get_ai_settings: () => STORED });
    const { seen, Probe, state } = pageFor({ id, text: 'no key' });
    await mount(<Probe />);
    await act(() => state().enter('ai'));
    await act(() => state().save('api_key', key));
    await flush();
    expect(seen.banner?.id).toBe(left);
  });

  it('saves nothing until a load has succeeded, and toasts the failed load', async () => {
    const backend = fakeBackend({
      get_ai_settings: () => {
        throw 'read failed';
      },
    });
    const { seen, Probe, state } = pageFor();
    await mount(<Probe />);
    await act(() => state().enter());
    await act(() => state().save('model', 'typed'));
    expect(backend.count('save_ai_settings_cmd')).toBe(0);
    expect(seen.toasts).toEqual(['error: Failed to load AI settings: read failed']);
    expect(state().form.model).toBe('typed');
  });

  it.each([
    ['answers', () => Promise.resolve(STORED)],
    ['fails', () => Promise.reject('read failed')],
  ])('is loading from each entry until the load %s, even past a second entry', async (_how, answer) => {
    const held: Array<() => void> = [];
    fakeBackend({
      get_ai_settings: () => new Promise((resolve) => held.push(() => resolve(answer()))),
    });
    const { Probe, state } = pageFor();
    await mount(<Probe />);
    expect(state().loading).toBe(false);
    let first!: Promise<void>, second!: Promise<void>;
    await act(() => {
      first = state().enter('ai');
    });
    await act(() => {
      second = state().enter();
    });
    await flush();
    expect(state().loading).toBe(true);
    await act(() => held[0]());
    await act(() => first);
    await flush();
    expect(state().loading).toBe(true);
    while (held.length < 2) await flush();
    await act(() => held[1]());
    await act(() => second);
    await flush();
    expect(state().loading).toBe(false);
  });

  it('shows a save as pending until it ends, and sends the next one after it', async () => {
    const held: Array<(fail?: string) => void> = [];
    const backend = fakeBackend({
      get_ai_settings: () => STORED,
      save_ai_settings_cmd: () =>
        new Promise((resolve, reject) => held.push((fail) => (fail === undefined ? resolve(null) : reject(fail)))),
    });
    const { Probe, state } = pageFor();
    await mount(<Probe />);
    await act(() => state().enter('ai'));
    expect(state().saving).toBe(false);

    let first!: Promise<void>, second!: Promise<void>;
    await act(() => {
      first = state().save('api_key', 'sk-1');
    });
    await flush();
    expect(state().saving).toBe(true);
    expect(state().noteShown).toBe(false);
    // A field changed while the first save waits goes after it, with both changes.
    await act(() => {
      second = state().save('model', 'm2');
    });
    await flush();
    expect(backend.count('save_ai_settings_cmd')).toBe(1);

    await act(() => held[0]());
    await act(() => first);
    await flush();
    expect(state().saving).toBe(true);
    expect(backend.argsOf('save_ai_settings_cmd')[1]).toEqual({ s: { ...STORED, api_key: 'sk-1', model: 'm2' } });

    await act(() => held[1]('keyring refused'));
    await act(() => second);
    await flush();
    expect(state().saving).toBe(false);
    expect(state().form.model).toBe('m');
    expect(state().form.api_key).toBe('sk-1');
    expect(state().errorLine).toBe('Failed to save — change reverted: keyring refused');

    // A field saved unchanged with nothing waiting sends nothing and shows nothing.
    await act(() => state().save('api_key'));
    expect(state().saving).toBe(false);
    expect(backend.count('save_ai_settings_cmd')).toBe(2);
  });

  it('keeps a stored key it cannot read now: sent back as it came until a new one is typed', async () => {
    let answer: Record<string, unknown> = { ...STORED, api_key: 'enc1:stored', key_status: 'locked' };
    const backend = fakeBackend({ get_ai_settings: () => answer });
    const { Probe, state } = pageFor();
    await mount(<Probe />);
    await act(() => state().enter('ai'));
    expect(state().keyPlace).toEqual({ status: 'locked', file: '' });
    expect(state().keyShown).toBe('');

    await act(() => state().save('model', 'm2'));
    // Left empty, the key field keeps the stored key: nothing to save.
    await act(() => state().save('api_key', ''));
    expect(backend.argsOf('save_ai_settings_cmd')).toEqual([{ s: { ...STORED, api_key: 'enc1:stored', model: 'm2' } }]);

    // A typed key replaces it, and the page hears where the new one is kept.
    answer = { ...STORED, model: 'm2', api_key: 'sk-new', key_status: 'file', key_file: '/home/u/.config/tidewell/master.key' };
    await act(() => state().save('api_key', 'sk-new'));
    await flush();
    expect(backend.argsOf('save_ai_settings_cmd')[1]).toEqual({ s: { ...STORED, api_key: 'sk-new', model: 'm2' } });
    expect(state().keyPlace).toEqual({ status: 'file', file: '/home/u/.config/tidewell/master.key' });
    expect(state().keyShown).toBe('sk-new');
    // Emptied now, the field means no key.
    await act(() => state().save('api_key', ''));
    expect(backend.argsOf('save_ai_settings_cmd')[2]).toEqual({ s: { ...STORED, api_key: '', model: 'm2' } });
  });

  it.each([
    [[], 'No logs'],
    [Array.from({ length: 300 }, (_, i) => `line ${i}`), 'line 100'],
  ])('keeps at most 200 log lines (%#)', async (lines, first) => {
    fakeBackend({ get_logs: () => lines });
    const { Probe, state } = pageFor();
    await mount(<Probe />);
    await act(() => state().setSection('diag'));
    await flush();
    const shown = state().logLines;
    expect(shown.length).toBeLessThanOrEqual(200);
    expect(shown.length === 0 ? 'No logs' : shown[0]).toBe(first);
  });

  it.each([
    ['false', () => false],
    ['a failure', () => {
      throw 'no file manager';
    }],
  ])('toasts when the log folder does not open: %s', async (_, answer) => {
    fakeBackend({ open_log_dir: answer });
    const { seen, Probe, state } = pageFor();
    await mount(<Probe />);
    await act(() => state().openLogDir());
    expect(seen.toasts).toEqual(['error: Failed to open log folder']);
  });
});

describe('test connection', () => {
  // [how the cancelled test's held call ends, the value it ends with]
  it.each([
    ['succeeds', true, 'pong'],
    ['fails', false, 'AI 服务错误 HTTP 401 Unauthorized'],
  ])('drops the answer of a test cancelled before it %s, and the next test is heard', async (_how, success, value) => {
    const held: Array<{ callId: unknown; end: () => void }> = [];
    const backend = fakeBackend({
      test_ai_connection: (args) =>
        new Promise((resolve, reject) => held.push({ callId: args.callId, end: () => (success ? resolve(value) : reject(value)) })),
    });
    const { seen, Probe, state } = pageFor();
    await mount(<Probe />);
    await act(() => state().testConnection());
    await flush();
    expect(state().testing).toBe(true);
    await act(() => state().cancelTest());
    expect(backend.argsOf('cancel_ai_call')).toEqual([{ callId: held[0].callId }]);
    await act(() => held[0].end());
    await flush();
    expect(seen.toasts).toEqual([]);
    expect(state().testFailure).toBeUndefined();
    expect(state().testing).toBe(false);

    await act(() => state().testConnection());
    await flush();
    await act(() => held[1].end());
    await flush();
    if (success) expect(seen.toasts).toEqual(['ok: Connection OK — model replied: pong']);
    else expect(state().testFailure).toBe(value);
  });
});
