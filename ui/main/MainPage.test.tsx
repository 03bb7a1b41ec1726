// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { setTransport } from '../shell/api';
import { MainPage } from './MainPage';
import { byText, click, fakeBackend, flush, mount, status } from './test_harness';

afterEach(() => {
  vi.useRealTimers();
  setTransport(undefined);
});

function toasts(): string[] {
  return [...document.querySelectorAll('.tw-toast')].map((el) => `${el.className.replace('tw-toast tw-toast--', '')}: ${el.textContent}`);
}

function barButtons(): string[] {
  return [...document.querySelectorAll('.tw-enginebar button')].map(
    (b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}`,
  );
}

describe('engine bar', () => {
  it('keeps Start disabled and shows no counts until a status arrives', async () => {
    let answer: (value: unknown) => void = () => undefined;
    fakeBackend({ get_status: () => new Promise((resolve) => (answer = resolve)) });
    await mount(<MainPage />);
    expect(barButtons()).toEqual(['Start (off)']);
    expect(document.querySelector('.tw-enginebar__count')).toBeNull();
    answer(status('stopped'));
    await flush();
    expect(barButtons()).toEqual(['Start']);
    expect(document.querySelector('.tw-enginebar__count')!.textContent).toBe('Tasks 3/5');
  });

  it('shows the external hint and keeps Start disabled while another process runs the engine', async () => {
    fakeBackend({ get_status: () => status('external') });
    await mount(<MainPage />);
    expect(barButtons()).toEqual(['Start (off)']);
    expect(document.querySelector('.tw-enginebar')!.textContent).toContain('Engine is running outside this app');
  });

  it('pauses with the page flag, and Stop clears it so a later run shows Pause', async () => {
    let engine = 'running';
    const backend = fakeBackend({
      get_status: () => status(engine),
      stop_engine: () => {
        engine = 'stopped';
        return null;
      },
      start_engine: () => {
        engine = 'running';
        return 'running';
      },
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Pause'));
    expect(backend.argsOf('set_paused')).toEqual([{ paused: true }]);
    expect(barButtons()).toEqual(['Resume', 'Stop']);
    expect(document.querySelector('.tw-enginebar')!.textContent).toContain('Paused');
    const before = backend.count('get_status');
    await click(byText(document, 'button', 'Stop'));
    expect(backend.count('get_status')).toBe(before + 1);
    await click(byText(document, 'button', 'Start'));
    expect(barButtons()).toEqual(['Pause', 'Stop']);
  });

  it('reports failures translated, keeps the flag and still reloads the status after Start', async () => {
    const backend = fakeBackend({
      get_status: () => status('running'),
      set_paused: () => {
        throw 'boom';
      },
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Pause'));
    expect(barButtons()).toEqual(['Pause', 'Stop']);
    backend.handlers.get_status = () => status('stopped');
    await click(byText(document, 'button', 'Stop'));
    backend.handlers.start_engine = () => {
      throw '引擎已由 kestrane watch 运行';
    };
    await click(byText(document, 'button', 'Start'));
    expect(toasts()).toEqual(['error: Pause: boom', 'error: The engine is already running outside this app']);
    expect(backend.count('get_status')).toBe(3);
  });
});

describe('engine changes made elsewhere', () => {
  // [what happened, the engine before, paused from this page first, the change the shell
  // reports, the engine the backend then reports, the bar after it, the Paused hint, status
  // calls it took]
  it.each([
    ['resumed in the tray', 'running', true, { running: true, paused: false }, 'running', ['Pause', 'Stop'], false, 0],
    ['paused in the tray', 'running', false, { running: true, paused: true }, 'running', ['Resume', 'Stop'], true, 0],
    ['started in another window', 'stopped', false, { running: true, paused: false }, 'running', ['Pause', 'Stop'], false, 1],
    ['stopped in another window', 'running', true, { running: false, paused: false }, 'stopped', ['Start'], false, 1],
    ['stopped while another process runs one', 'external', false, { running: false, paused: false }, 'external', ['Start (off)'], false, 0],
  ] as const)('%s', async (_what, engine, pauseFirst, change, after, bar, pausedHint, statusCalls) => {
    const backend = fakeBackend({ get_status: () => status(engine) });
    await mount(<MainPage />);
    if (pauseFirst) await click(byText(document, 'button', 'Pause'));
    const before = backend.count('get_status');
    backend.handlers.get_status = () => status(after);
    backend.hub.dispatch({ event: 'engine-state', payload: change });
    await flush();
    expect(barButtons()).toEqual(bar);
    expect(document.querySelector('.tw-enginebar')!.textContent!.includes('Paused')).toBe(pausedHint);
    expect(backend.count('get_status') - before).toBe(statusCalls);
  });

  // [the press, its command, the engine before and after, the changes heard before its answer,
  // the bar after the answer]
  it.each([
    ['Pause', 'set_paused', 'running', 'running', [{ running: true, paused: true }, { running: true, paused: false }], ['Pause', 'Stop']],
    ['Start', 'start_engine', 'stopped', 'running', [{ running: true, paused: false }, { running: true, paused: true }], ['Resume', 'Stop']],
  ] as const)('keeps a change heard while the answer to %s was on its way', async (press, command, engine, after, changes, bar) => {
    let answer: (value: unknown) => void = () => undefined;
    const backend = fakeBackend({
      get_status: () => status(engine),
      [command]: () => new Promise((resolve) => (answer = resolve)),
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', press));
    backend.handlers.get_status = () => status(after);
    for (const change of changes) backend.hub.dispatch({ event: 'engine-state', payload: change });
    await flush();
    answer(null);
    await flush();
    expect(barButtons()).toEqual(bar);
  });

  it('takes the pause from the change, so the next press sends the opposite', async () => {
    const backend = fakeBackend({ get_status: () => status('running') });
    await mount(<MainPage />);
    backend.hub.dispatch({ event: 'engine-state', payload: { running: true, paused: true } });
    await flush();
    await click(byText(document, 'button', 'Resume'));
    expect(backend.argsOf('set_paused')).toEqual([{ paused: false }]);
    // A payload of another shape changes nothing.
    backend.hub.dispatch({ event: 'engine-state', payload: { paused: 'yes' } });
    await flush();
    expect(barButtons()).toEqual(['Pause', 'Stop']);
  });
});

describe('page start without a backend', () => {
  it('shows one error toast per failed load, each gone 3.5 s after it came', async () => {
    vi.useFakeTimers();
    fakeBackend({
      get_status: () => {
        throw 'no backend';
      },
      list_tasks: () => {
        throw '任务不存在: x';
      },
    });
    await mount(<MainPage />);
    expect(toasts()).toEqual(['error: Failed to get status: no backend', 'error: Failed to load tasks: Task not found: x']);
    await vi.advanceTimersByTimeAsync(3499);
    expect(toasts()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(toasts()).toEqual([]);
  });
});

describe('migration banner', () => {
  it('lists the skipped tasks in one warning and reloads status and tasks', async () => {
    const backend = fakeBackend({
      get_status: () => status('stopped', { legacy_pending: true, legacy_count: 3 }),
      migrate_legacy_tasks: () => ({ migrated: ['a'], skipped: ['b（名称非法）', 'c（目录已存在）'] }),
    });
    await mount(<MainPage />);
    expect(document.querySelector('.tw-banner')!.textContent).toContain('Detected 3 tasks');
    await click(byText(document, 'button', 'Migrate now'));
    expect(toasts()).toEqual(['warn: Migration finished: 1 migrated, 2 skipped:\nb（名称非法）\nc（目录已存在）']);
    expect(backend.count('get_status')).toBe(2);
    expect(backend.count('list_tasks')).toBe(2);
  });

  it('translates the reasons of skipped tasks into the page language', async () => {
    fakeBackend({
      get_status: () => status('stopped', { legacy_pending: true, legacy_count: 2 }),
      migrate_legacy_tasks: () => ({
        migrated: [],
        skipped: ['old（同名任务目录已存在，不覆盖）', '..（任务名不能是 "." 或 ".."）'],
      }),
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Migrate now'));
    expect(toasts()).toEqual([
      'warn: Migration finished: 0 migrated, 2 skipped:\n' +
        'old (A task directory of that name already exists and is not overwritten)\n' +
        '.. (Task name cannot be "." or "..")',
    ]);
  });

  it('says how many were migrated when none was skipped', async () => {
    fakeBackend({
      get_status: () => status('stopped', { legacy_pending: true, legacy_count: 2 }),
      migrate_legacy_tasks: () => ({ migrated: ['a', 'b'], skipped: [] }),
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Migrate now'));
    expect(toasts()).toEqual(['ok: Migrated 2 legacy tasks to script tasks']);
  });
});

describe('frame', () => {
  it('labels the window buttons in the page language and follows the maximized state', async () => {
    let maximized = false;
    const backend = fakeBackend({ 'plugin:window|is_maximized': () => maximized });
    await mount(<MainPage />, 'de');
    const labels = () => [...document.querySelectorAll('.ovk-winbtn')].map((b) => b.getAttribute('title'));
    expect(labels()).toEqual(['Minimieren', 'Maximieren', 'Schließen']);
    maximized = true;
    backend.hub.dispatch({ event: 'window-resized', payload: null });
    await flush();
    expect(labels()).toEqual(['Minimieren', 'Wiederherstellen', 'Schließen']);
    await click(document.querySelectorAll<HTMLElement>('.ovk-winbtn')[2]);
    expect(backend.count('plugin:window|close')).toBe(1);
  });

  it('switches to Settings on the tray menu event and ignores Escape with nothing open', async () => {
    const backend = fakeBackend();
    await mount(<MainPage />);
    await click(byText(document, 'button', 'History'));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flush();
    expect(document.querySelector('.tw-tab--active')!.textContent).toBe('History');
    backend.hub.dispatch({ event: 'open-settings', payload: null });
    await flush();
    expect(document.querySelector('.tw-tab--active')!.textContent).toBe('Settings');
  });

  it('releases its subscriptions when the page goes away', async () => {
    const backend = fakeBackend();
    const page = await mount(<MainPage />);
    await page.unmount();
    await flush();
    expect(backend.argsOf('plugin:event|unlisten').map((a) => a.event).sort()).toEqual([
      'engine-state',
      'history-added',
      'open-settings',
      'task-activity',
      'task-watch',
      'window-resized',
    ]);
  });
});

describe('language choice', () => {
  it('stores a language picked in Settings and shows every text in it at once', async () => {
    fakeBackend();
    await mount(<MainPage />);
    localStorage.removeItem('tidewell.lang');
    await click(byText(document, 'button', 'Settings'));
    const select = document.querySelector<HTMLSelectElement>('.ovk-general select')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['中文', 'English', 'Deutsch', '日本語', 'Español']);
    await act(() => {
      select.value = 'es';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(localStorage.getItem('tidewell.lang')).toBe('es');
    expect(document.querySelector('.tw-tab--active')!.textContent).toBe('Ajustes');
    expect(document.querySelector('.ovk-winbtn')!.getAttribute('title')).toBe('Minimizar');
  });
});
