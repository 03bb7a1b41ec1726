import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, UpdateInfo } from '../shell/api';
import { createUpdateAdapter, NO_PENDING_UPDATE } from '../shell/update_adapter';
import { createUpdateController, type FoundUpdate, type UpdateAdapter } from './update_controller';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// An adapter whose every call waits until the test settles it.
function scriptedAdapter() {
  const checks: Array<ReturnType<typeof deferred<FoundUpdate | null>>> = [];
  const downloads: Array<{ run: ReturnType<typeof deferred<void>>; progress: (p: number) => void }> = [];
  const relaunch = vi.fn(() => Promise.reject(new Error('no restart here')));
  const adapter: UpdateAdapter = {
    check() {
      const d = deferred<FoundUpdate | null>();
      checks.push(d);
      return d.promise;
    },
    downloadAndInstall(progress) {
      const run = deferred<void>();
      downloads.push({ run, progress });
      return run.promise;
    },
    relaunch,
  };
  return { adapter, checks, downloads, relaunch };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function offered(notes = 'fixes') {
  const s = scriptedAdapter();
  const controller = createUpdateController(s.adapter);
  const answer = controller.checkNow();
  s.checks[0].resolve({ version: '1.0.0', notes });
  expect(await answer).toBe('available');
  return { ...s, controller };
}

describe('update controller', () => {
  it('offers what a check finds and answers each kind of check', async () => {
    const s = scriptedAdapter();
    const controller = createUpdateController(s.adapter);
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.getSnapshot().phase));

    const failed = controller.checkNow();
    s.checks[0].reject(new Error('offline'));
    expect(await failed).toBe('error');
    const none = controller.checkNow();
    s.checks[1].resolve(null);
    expect(await none).toBe('up-to-date');
    expect(controller.getSnapshot()).toEqual({ phase: 'idle', version: undefined, notes: '', percent: 0 });
    expect(seen).toEqual([]);

    const before = controller.getSnapshot();
    const found = controller.checkNow();
    s.checks[2].resolve({ version: '1.2.0', notes: 'line one\nline two' });
    expect(await found).toBe('available');
    expect(controller.getSnapshot()).toEqual({ phase: 'offered', version: '1.2.0', notes: 'line one\nline two', percent: 0 });
    expect(before.phase).toBe('idle');
    expect(Object.isFrozen(controller.getSnapshot())).toBe(true);
    // On offer: answered without asking the shell again.
    expect(await controller.checkNow()).toBe('available');
    expect(s.checks).toHaveLength(3);
    expect(seen).toEqual(['offered']);
  });

  it('shares one check in flight between callers and asks again once it settled', async () => {
    const s = scriptedAdapter();
    const controller = createUpdateController(s.adapter);
    const first = controller.checkNow();
    const second = controller.checkNow();
    expect(s.checks).toHaveLength(1);
    s.checks[0].resolve(null);
    expect(await Promise.all([first, second])).toEqual(['up-to-date', 'up-to-date']);
    const third = controller.checkNow();
    expect(s.checks).toHaveLength(2);
    s.checks[1].reject(new Error('x'));
    expect(await third).toBe('error');
  });

  it.each([
    [[37.9], 37],
    [[-4], 0],
    [[100], 99],
    [[250], 99],
    [[Number.NaN], 0],
    [[Number.POSITIVE_INFINITY], 0],
    [['50' as unknown as number], 0],
    [[10, 60, 100], 99],
  ])('shows the reports %j as %i %% until the download completes', async (reports, shown) => {
    const { controller, downloads } = await offered();
    controller.accept();
    expect(controller.getSnapshot()).toMatchObject({ phase: 'downloading', percent: 0 });
    for (const report of reports) downloads[0].progress(report);
    expect(controller.getSnapshot().percent).toBe(shown);
    downloads[0].run.resolve();
    await flush();
    expect(controller.getSnapshot()).toMatchObject({ phase: 'ready', percent: 100 });
  });

  it('keeps the offer through a failed download so Retry starts it again, and Later drops it', async () => {
    const { controller, downloads } = await offered();
    controller.accept();
    controller.accept();
    expect(downloads).toHaveLength(1);
    downloads[0].progress(40);
    downloads[0].run.reject(new Error('signature mismatch'));
    await flush();
    expect(controller.getSnapshot()).toMatchObject({ phase: 'error', version: '1.0.0', percent: 40 });
    // Late progress of the failed download changes nothing.
    downloads[0].progress(80);
    expect(controller.getSnapshot().percent).toBe(40);

    controller.retry();
    expect(controller.getSnapshot()).toMatchObject({ phase: 'downloading', percent: 0 });
    expect(downloads).toHaveLength(2);
    downloads[1].run.reject(new Error('again'));
    await flush();
    controller.dismiss();
    expect(controller.getSnapshot()).toEqual({ phase: 'idle', version: undefined, notes: '', percent: 0 });
    controller.retry();
    controller.accept();
    expect(downloads).toHaveLength(2);
  });

  it('acts on each answer only in its own phases', async () => {
    const { controller, downloads, relaunch } = await offered();
    controller.installAndRelaunch();
    controller.retry();
    expect(relaunch).not.toHaveBeenCalled();
    expect(downloads).toHaveLength(0);
    controller.accept();
    controller.dismiss();
    expect(controller.getSnapshot().phase).toBe('downloading');
    downloads[0].run.resolve();
    await flush();
    controller.dismiss();
    controller.retry();
    expect(controller.getSnapshot().phase).toBe('ready');
    controller.installAndRelaunch();
    await flush();
    // The restart failed: the dialog still offers it.
    expect(relaunch).toHaveBeenCalledTimes(1);
    expect(controller.getSnapshot().phase).toBe('ready');
  });
});

describe('update schedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks 3,000 ms after the start and every four hours after that, until disposed', async () => {
    const check = vi.fn(async () => null);
    const controller = createUpdateController(
      { check, downloadAndInstall: async () => undefined, relaunch: async () => undefined },
      { checkSchedule: { initialDelayMs: 3000, intervalMs: 14_400_000 } },
    );
    controller.startSchedule();
    controller.startSchedule();
    await vi.advanceTimersByTimeAsync(2999);
    expect(check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(14_399_999);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(2);
    controller.startSchedule();
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(check).toHaveBeenCalledTimes(3);
    controller.dispose();
    await vi.advanceTimersByTimeAsync(100_000_000);
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('does not ask the shell while an offer stands, and offers again after Later', async () => {
    const check = vi.fn(async (): Promise<FoundUpdate> => ({ version: '2.0.0', notes: '' }));
    const controller = createUpdateController(
      { check, downloadAndInstall: async () => undefined, relaunch: async () => undefined },
      { checkSchedule: { initialDelayMs: 3000, intervalMs: 14_400_000 } },
    );
    controller.startSchedule();
    await vi.advanceTimersByTimeAsync(3000);
    expect(controller.getSnapshot().phase).toBe('offered');
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(check).toHaveBeenCalledTimes(1);
    controller.dismiss();
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(check).toHaveBeenCalledTimes(2);
    expect(controller.getSnapshot()).toMatchObject({ phase: 'offered', version: '2.0.0' });
    controller.dispose();
  });

  it('without a schedule sets no timer', async () => {
    const check = vi.fn(async () => null);
    const controller = createUpdateController({ check, downloadAndInstall: async () => undefined, relaunch: async () => undefined });
    controller.startSchedule();
    await vi.advanceTimersByTimeAsync(100_000_000);
    expect(check).not.toHaveBeenCalled();
  });
});

describe('update adapter', () => {
  function shell(answer: UpdateInfo | null | Error, events: DownloadEvent[], finish?: Error) {
    const downloads: number[] = [];
    const adapter = createUpdateAdapter({
      check: async () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
      downloadAndInstall: async (rid, onEvent) => {
        downloads.push(rid);
        for (const event of events) onEvent(event);
        if (finish) throw finish.message;
      },
      restart: async () => undefined,
    });
    return { adapter, downloads };
  }

  const started = (contentLength?: number): DownloadEvent => ({ event: 'Started', data: contentLength === undefined ? {} : { contentLength } });
  const chunk = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
  const finished: DownloadEvent = { event: 'Finished', data: {} };

  it.each([
    ['a known length', [started(200), chunk(50), chunk(49), chunk(101), finished], [25, 49, 100, 100]],
    ['no content length', [started(), chunk(50), chunk(5000), finished], [0, 0, 100]],
    ['a zero length', [started(0), chunk(10), finished], [0, 100]],
  ])('reports whole percents for %s', async (_, events, reports) => {
    const { adapter, downloads } = shell({ rid: 9, version: '1.1.0' }, events);
    expect(await adapter.check()).toEqual({ version: '1.1.0', notes: '' });
    const got: number[] = [];
    await adapter.downloadAndInstall((p) => got.push(p));
    expect(got).toEqual(reports);
    expect(downloads).toEqual([9]);
  });

  it('refuses to download before a check found something, and after one found nothing', async () => {
    const none = shell(null, []);
    await expect(none.adapter.downloadAndInstall(() => undefined)).rejects.toThrow(NO_PENDING_UPDATE);
    expect(await none.adapter.check()).toBeNull();
    await expect(none.adapter.downloadAndInstall(() => undefined)).rejects.toThrow(NO_PENDING_UPDATE);
    expect(none.downloads).toEqual([]);

    // Through the controller the refusal ends in "error" like any failed download.
    const controller = createUpdateController({ ...none.adapter, check: async () => ({ version: '3.0.0', notes: '' }) });
    await controller.checkNow();
    controller.accept();
    await flush();
    expect(controller.getSnapshot().phase).toBe('error');
  });

  it('warns on the console and fails when the check fails; passes a download failure on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failing = shell(new Error('manifest unreachable'), []);
    await expect(failing.adapter.check()).rejects.toBe('manifest unreachable');
    expect(warn).toHaveBeenCalledWith('update check failed:', 'manifest unreachable');
    warn.mockRestore();

    const broken = shell({ rid: 1, version: '1.0.1', body: 'notes' }, [started(10)], new Error('bad signature'));
    expect(await broken.adapter.check()).toEqual({ version: '1.0.1', notes: 'notes' });
    await expect(broken.adapter.downloadAndInstall(() => undefined)).rejects.toBe('bad signature');
  });
});
