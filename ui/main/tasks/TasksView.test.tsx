// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../shell/api';
import { MainPage, TOAST_MS } from '../MainPage';
import { byText, click, fakeBackend, flush, mount, status, type } from '../test_harness';
import type { TaskSummary } from '../types';

afterEach(() => setTransport(undefined));

const ROW_FAILED = {
  ts: '2026-03-05 14:06:00+08:00',
  task: 'a',
  src: '/home/u/a/bad.jpg',
  result: '',
  orig_bytes: 1000,
  result_bytes: 0,
  status: 'fail',
  error: 'Premature end of JPEG file',
  id: 7,
};

const task = (name: string, extra: Partial<TaskSummary> = {}): TaskSummary => ({
  name,
  watch: `/home/u/${name}`,
  output: `/home/u/${name}-out`,
  enabled: true,
  recursive: false,
  script_status: 'ok',
  ...extra,
});

const TEMPLATES = [
  {
    id: 'webp-default',
    category: 'compress',
    category_name: '压缩转码',
    name: 'WebP 压缩 + 按月归档',
    description: '转 WebP',
    use_cases: ['归档'],
    tags: ['WebP', '压缩'],
  },
  {
    id: 'date-organize',
    category: 'organize',
    category_name: '归档整理',
    name: '仅归档不转码',
    description: '不转码',
    use_cases: ['整理'],
    tags: ['归档'],
  },
];

// The two ends of a command's pending answer.
interface Settle {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

const toastTexts = () => [...document.querySelectorAll('.tw-toast')].map((el) => el.textContent);
const formError = () => document.querySelector('.tw-form-error')?.textContent ?? '';
const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const submit = async () => {
  await click(document.querySelector<HTMLElement>('.tw-form button[type="submit"]')!);
};

describe('tasks list', () => {
  it('guides a user without tasks and shows the toolbar once the first task exists', async () => {
    let tasks: TaskSummary[] = [];
    fakeBackend({
      list_tasks: () => tasks,
      list_templates: () => [],
      create_task: (args) => {
        tasks = [task(String(args.name))];
        return null;
      },
    });
    await mount(<MainPage />);
    expect(document.querySelector('.tw-toolbar')).toBeNull();
    expect(document.querySelector('.tw-card--guide')!.textContent).toContain('Get started in 3 steps');
    await click(byText(document, 'button', 'New Task'));
    await click(byText(document, 'button', 'Start blank'));
    await type(input('blank-name'), 'pics');
    await type(input('blank-watch'), '/in');
    await type(input('blank-output'), '/out');
    await submit();
    expect(document.querySelector('.tw-card--guide')).toBeNull();
    expect(document.querySelector('.tw-toolbar')!.textContent).toContain('New Task');
  });

  // [how the task list answers, whether the guide shows afterwards]
  it.each([
    ['with tasks', (resolve: (v: unknown) => void) => resolve([task('a')]), false],
    ['with no task', (resolve: (v: unknown) => void) => resolve([]), true],
    ['with a failure', (_resolve: (v: unknown) => void, reject: (r: unknown) => void) => reject('boom'), true],
  ])('shows no guide before the task list has answered, then %s', async (_how, answer, guide) => {
    let resolve: (value: unknown) => void = () => undefined;
    let reject: (reason: unknown) => void = () => undefined;
    fakeBackend({ list_tasks: () => new Promise((yes, no) => ((resolve = yes), (reject = no))) });
    await mount(<MainPage />);
    expect(document.querySelector('.tw-tasks')).not.toBeNull();
    expect(document.querySelector('.tw-card--guide')).toBeNull();
    answer(resolve, reject);
    await flush();
    expect(document.querySelector('.tw-card--guide') !== null).toBe(guide);
  });

  it('shows the engine-off banner only for a stopped engine, and its button starts it', async () => {
    const backend = fakeBackend({ list_tasks: () => [task('a')], get_status: () => status('stopped') });
    await mount(<MainPage />);
    expect(document.querySelector('.tw-tasks .tw-banner')!.textContent).toContain('The engine is not running');
    await click(byText(document, 'button', 'Start engine now'));
    expect(backend.count('start_engine')).toBe(1);
  });

  it('asks for the opposite value and shows the list value until the reload', async () => {
    let tasks = [task('a')];
    const backend = fakeBackend({
      list_tasks: () => tasks,
      set_task_enabled: () => {
        tasks = [task('a', { enabled: false })];
        return null;
      },
    });
    await mount(<MainPage />);
    const box = document.querySelector<HTMLInputElement>('.tw-card input[type="checkbox"]')!;
    await click(box);
    expect(backend.argsOf('set_task_enabled')).toEqual([{ name: 'a', enabled: false }]);
    expect(backend.count('list_tasks')).toBe(2);
    expect(backend.count('get_status')).toBe(2);
    expect(document.querySelector('.tw-card')!.classList.contains('tw-card--off')).toBe(true);
    expect(document.querySelector<HTMLInputElement>('.tw-card input[type="checkbox"]')!.checked).toBe(false);
  });

  it('shows the newest list and status when two reloads answer out of order', async () => {
    let tasks = [task('a'), task('b')];
    const answers: Array<() => void> = [];
    const statusAnswers: Array<() => void> = [];
    const backend = fakeBackend({ list_tasks: () => tasks });
    await mount(<MainPage />);
    // From here each reload answers with the list as it was when asked, but only when told; the
    // older status says the engine stopped.
    backend.handlers.list_tasks = () => {
      const asked = tasks;
      return new Promise((resolve) => answers.push(() => resolve(asked)));
    };
    backend.handlers.get_status = () => {
      const asked = status(statusAnswers.length === 0 ? 'stopped' : 'running');
      return new Promise((resolve) => statusAnswers.push(() => resolve(asked)));
    };
    backend.handlers.set_task_enabled = (args) => {
      tasks = tasks.map((t) => (t.name === args.name ? { ...t, enabled: false } : t));
      return null;
    };
    // Each card's first switch is Enabled.
    const boxes = () =>
      [...document.querySelectorAll('.tw-card')].map((card) => card.querySelector<HTMLInputElement>('input[type="checkbox"]')!);
    await click(boxes()[0]);
    await click(boxes()[1]);
    expect(answers).toHaveLength(2);
    expect(statusAnswers).toHaveLength(2);
    await act(() => {
      answers[1]();
      statusAnswers[1]();
    });
    await act(() => {
      answers[0]();
      statusAnswers[0]();
    });
    await flush();
    expect(boxes().map((box) => box.checked)).toEqual([false, false]);
    expect(document.querySelector('.tw-tasks .tw-banner')).toBeNull();
  });

  it('runs one task at a time and names the running one', async () => {
    let finish: (n: unknown) => void = () => undefined;
    const backend = fakeBackend({
      list_tasks: () => [task('a'), task('b', { script_status: 'syntax error near end' })],
      run_task_now: () => new Promise((resolve) => (finish = resolve)),
    });
    await mount(<MainPage />);
    expect(document.querySelectorAll('.tw-card')[1].textContent).toContain('Script error: syntax error near end');
    await click(byText(document, 'button', 'Process Now'));
    const runButtons = () =>
      [...document.querySelectorAll<HTMLButtonElement>('.tw-card__head button')]
        .filter((b) => b.textContent !== 'Delete' && b.textContent !== 'Edit Script')
        .map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`);
    expect(runButtons()).toEqual(['Processing… (off)', 'Process Now (off)']);
    finish({ processed: 4, failed: 0 });
    await flush();
    expect(runButtons()).toEqual(['Process Now', 'Process Now']);
    expect(toastTexts()).toEqual(['Task "a": processed 4 files']);
    expect(backend.argsOf('run_task_now')).toEqual([{ name: 'a' }]);
  });

  // [how the first run ends]
  it.each([
    ['processed', (finish: Settle) => finish.resolve({ processed: 2, failed: 0 })],
    ['failed', (finish: Settle) => finish.reject('任务不存在: a')],
  ])('takes a second press of Process Now once the first run has %s', async (_how, end) => {
    const runs: Settle[] = [];
    const backend = fakeBackend({
      list_tasks: () => [task('a')],
      run_task_now: () => new Promise((resolve, reject) => runs.push({ resolve, reject })),
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Process Now'));
    end(runs[0]);
    await flush();
    await click(byText(document, 'button', 'Process Now'));
    expect(backend.argsOf('run_task_now')).toEqual([{ name: 'a' }, { name: 'a' }]);
    expect(byText(document, 'button', 'Processing…').hasAttribute('disabled')).toBe(true);
    runs[1].resolve({ processed: 3, failed: 0 });
    await flush();
    expect(toastTexts()).toContain('Task "a": processed 3 files');
  });

  it('makes one call for two presses of Process Now in the same tick', async () => {
    let finish: (n: unknown) => void = () => undefined;
    const backend = fakeBackend({
      list_tasks: () => [task('a'), task('b')],
      run_task_now: () => new Promise((resolve) => (finish = resolve)),
    });
    await mount(<MainPage />);
    const [first, second] = [...document.querySelectorAll<HTMLButtonElement>('.tw-card__head button')].filter(
      (b) => b.textContent === 'Process Now',
    );
    // Both presses land before the page draws again, so neither button is disabled yet.
    await act(() => {
      first.click();
      first.click();
      second.click();
    });
    await flush();
    expect(backend.argsOf('run_task_now')).toEqual([{ name: 'a' }]);
    finish({ processed: 1, failed: 0 });
    await flush();
    expect(toastTexts()).toEqual(['Task "a": processed 1 file']);
  });

  // [answer, the toast's kind and text]
  it.each([
    [{ processed: 3, failed: 0 }, 'ok', 'Task "a": processed 3 files'],
    [{ processed: 3, failed: 1 }, 'warn', 'Task "a": 2 succeeded, 1 failed'],
    [{ processed: 2, failed: 2 }, 'warn', 'Task "a": 0 succeeded, 2 failed'],
    [{ processed: 0, failed: 0 }, 'ok', 'Task "a": processed 0 files'],
  ])('reports Process Now of %j without the success colour when any file failed', async (answer, kind, text) => {
    fakeBackend({ list_tasks: () => [task('a')], run_task_now: () => answer });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Process Now'));
    const toast = document.querySelector('.tw-toast')!;
    expect([toast.className.replace(/^.*tw-toast--/, ''), toast.textContent]).toEqual([kind, text]);
  });

  it('names the first failed files of Process Now, each opening its row in History', async () => {
    const failed = (n: number) => ({
      ts: '2026-03-05 14:06:00+08:00',
      task: 'a',
      src: `/home/u/a/bad${n}.jpg`,
      result: '',
      orig_bytes: 1000,
      result_bytes: 0,
      status: 'fail',
      error: 'Premature end of JPEG file',
      id: 10 + n,
      original: `/home/u/a/_kestrane_failed/bad${n}.jpg`,
    });
    const backend = fakeBackend({
      list_tasks: () => [task('a')],
      // Five failed; the backend names four of them.
      run_task_now: () => ({ processed: 6, failed: 5, failures: [1, 2, 3, 4].map(failed) }),
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Process Now'));
    const toast = document.querySelector('.tw-toast')!;
    const links = [...toast.querySelectorAll<HTMLButtonElement>('.tw-toast__links button')];
    expect(links.map((link) => [link.textContent, link.getAttribute('aria-label')])).toEqual([
      ['bad1.jpg', 'Open bad1.jpg in History'],
      ['bad2.jpg', 'Open bad2.jpg in History'],
      ['bad3.jpg', 'Open bad3.jpg in History'],
    ]);
    expect(toast.textContent).toBe('Task "a": 1 succeeded, 5 failedbad1.jpgbad2.jpgbad3.jpgand 2 more');
    await click(links[1]);
    expect(document.querySelector('.tw-tab--active')!.textContent).toBe('History');
    expect(backend.count('list_history')).toBe(1);
    const box = document.querySelector('[role="dialog"]')!;
    expect(box.querySelector('.tw-compare__file')!.textContent).toBe('a · bad2.jpg');
    expect(box.querySelector('.tw-side__path')!.textContent).toBe('/home/u/a/_kestrane_failed/bad2.jpg');
    expect(box.querySelector('.tw-side__reason')!.textContent).toBe('Processing failed: Premature end of JPEG file');
  });

  it('keeps a toast with links while the pointer is on it', async () => {
    vi.useFakeTimers();
    try {
      fakeBackend({
        list_tasks: () => [task('a')],
        run_task_now: () => ({ processed: 1, failed: 1, failures: [{ ...ROW_FAILED }] }),
      });
      await mount(<MainPage />);
      await click(byText(document, 'button', 'Process Now'));
      const toast = () => document.querySelector('.tw-toast--links');
      await act(() => {
        toast()!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        toast()!.dispatchEvent(new MouseEvent('mouseenter'));
      });
      await act(() => {
        vi.advanceTimersByTime(60_000);
      });
      expect(toast()).not.toBeNull();
      await act(() => {
        toast()!.dispatchEvent(new MouseEvent('mouseleave'));
      });
      await act(() => {
        vi.advanceTimersByTime(TOAST_MS);
      });
      expect(toast()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows each card the counts the backend tells, as they change', async () => {
    const backend = fakeBackend({
      list_tasks: () => [task('a'), task('b')],
      get_task_activity: () => ({ tasks: { a: { done: 3, failed: 1, waiting: 0, working: 0 } } }),
    });
    await mount(<MainPage />);
    const status = (name: string) =>
      [...document.querySelectorAll('.tw-card')]
        .find((el) => el.querySelector('.tw-card__name')?.textContent === name)!
        .querySelectorAll('.tw-card__stat');
    const texts = (name: string) => [...status(name)].map((el) => el.textContent);
    expect(texts('a')).toEqual(['3 done today', '1 failed today']);
    expect(status('a')[1].classList.contains('tw-card__stat--failed')).toBe(true);
    expect(texts('b')).toEqual(['0 done today', '0 failed today']);
    expect(status('b')[1].classList.contains('tw-card__stat--failed')).toBe(false);
    await act(() =>
      backend.hub.dispatch({
        event: 'task-activity',
        payload: { tasks: { a: { done: 4, failed: 1, waiting: 2, working: 1 }, b: { done: 0, failed: 0, waiting: 5, working: 0 } } },
      }),
    );
    expect(texts('a')).toEqual(['4 done today', '1 failed today', '2 waiting', '1 in work']);
    expect(texts('b')).toEqual(['0 done today', '0 failed today', '5 waiting']);
    expect(backend.count('get_task_activity')).toBe(1);
  });

  const refusal = "Watch folder /home/u/shared is a symbolic link of another user's (uid 4242), so it is not followed";
  const watchedTasks = (later: TaskSummary['watch_state']) => [
    task('plain', { watch_state: { state: 'folder' } }),
    task('nas', { watch_state: { state: 'folder', network_seconds: 3 } }),
    task('later', { watch_state: later }),
    task('shared', { watch_state: { state: 'refused', refusal } }),
    task('old'),
  ];
  const watchLine = (name: string) =>
    [...document.querySelectorAll('.tw-card')]
      .find((el) => el.querySelector('.tw-card__name')?.textContent === name)!
      .querySelector('.tw-card__status .tw-card__watch');

  it.each([
    [
      'en',
      'On a network file system: the folder is checked every 3 s',
      'Watch folder not found: it is watched as soon as it appears',
      `Watch folder not watched: ${refusal}`,
    ],
    [
      'de',
      'Auf einem Netzwerkdateisystem: Der Ordner wird alle 3 s geprüft',
      'Überwachter Ordner nicht gefunden: Er wird überwacht, sobald er erscheint',
      'Überwachter Ordner wird nicht überwacht: Der überwachte Ordner /home/u/shared ist eine symbolische Verknüpfung eines anderen Benutzers (uid 4242) und wird daher nicht verfolgt',
    ],
  ])('says on a %s page how each watch folder is watched', async (lang, nas, later, shared) => {
    fakeBackend({ list_tasks: () => watchedTasks({ state: 'missing' }), get_status: () => status('running') });
    await mount(<MainPage />, lang);
    expect(watchLine('plain')).toBeNull();
    expect(watchLine('old')).toBeNull();
    expect(watchLine('nas')!.textContent).toBe(nas);
    expect(watchLine('nas')!.classList.contains('tw-card__watch--warn')).toBe(false);
    expect(watchLine('later')!.textContent).toBe(later);
    expect(watchLine('later')!.classList.contains('tw-card__watch--warn')).toBe(true);
    expect(watchLine('shared')!.textContent).toBe(shared);
  });

  it('says a share is checked only while an engine goes through it', async () => {
    let engine = 'stopped';
    const backend = fakeBackend({ list_tasks: () => watchedTasks({ state: 'missing' }), get_status: () => status(engine) });
    await mount(<MainPage />);
    const change = async (running: boolean, paused: boolean) => {
      engine = running ? 'running' : 'stopped';
      await act(() => backend.hub.dispatch({ event: 'engine-state', payload: { running, paused } }));
      await flush();
    };
    const shared = () => watchLine('nas')?.textContent ?? '';
    const checked = 'On a network file system: the folder is checked every 3 s';
    expect(shared()).toBe('');
    // [the engine as it changes, what the share's card says]
    const steps: Array<[boolean, boolean, string]> = [
      [true, false, checked],
      [true, true, ''],
      [true, false, checked],
      [false, false, ''],
    ];
    for (const [running, paused, said] of steps) {
      await change(running, paused);
      expect(shared(), `running ${running}, paused ${paused}`).toBe(said);
    }
  });

  it('says a share is checked while an engine of another process runs', async () => {
    fakeBackend({ list_tasks: () => watchedTasks({ state: 'missing' }), get_status: () => status('external') });
    await mount(<MainPage />);
    expect(watchLine('nas')!.textContent).toBe('On a network file system: the folder is checked every 3 s');
  });

  it('asks for the tasks again when the engine tells that its watches changed', async () => {
    let later: TaskSummary['watch_state'] = { state: 'missing' };
    const backend = fakeBackend({ list_tasks: () => watchedTasks(later) });
    await mount(<MainPage />);
    expect(watchLine('later')).not.toBeNull();
    later = { state: 'folder' };
    const asked = backend.count('list_tasks');
    await act(() => backend.hub.dispatch({ event: 'task-watch', payload: {} }));
    await flush();
    expect(backend.count('list_tasks')).toBe(asked + 1);
    expect(watchLine('later')).toBeNull();
  });

  it('drops a count answer that arrives after an event, which is newer', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const backend = fakeBackend({
      list_tasks: () => [task('a')],
      get_task_activity: () => new Promise((resolve) => (answer = resolve)),
    });
    await mount(<MainPage />);
    await act(() =>
      backend.hub.dispatch({ event: 'task-activity', payload: { tasks: { a: { done: 2, failed: 0, waiting: 0, working: 0 } } } }),
    );
    await act(() => answer({ tasks: { a: { done: 1, failed: 0, waiting: 0, working: 0 } } }));
    await flush();
    expect(document.querySelector('.tw-card__stat')!.textContent).toBe('2 done today');
  });

  it('deletes only after confirmation and reports a failure translated', async () => {
    const backend = fakeBackend({
      list_tasks: () => [task('{err}')],
      remove_task: () => {
        throw '删除任务目录失败: Permission denied (os error 13)';
      },
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'Delete'));
    const dialog = document.querySelector('dialog')!;
    expect(dialog.textContent).toContain('Delete task "{err}"? The whole task directory');
    await click(byText(dialog, 'button', 'Cancel'));
    expect(backend.count('remove_task')).toBe(0);
    await click(byText(document, '.tw-card button', 'Delete'));
    await click(byText(document.querySelector('dialog')!, 'button', 'Delete'));
    expect(backend.argsOf('remove_task')).toEqual([{ name: '{err}' }]);
    expect(toastTexts()).toEqual(['Delete failed: Failed to delete the task directory: Permission denied (os error 13)']);
    expect(backend.count('list_tasks')).toBe(2);
  });
});

describe('creating tasks', () => {
  it('checks the trimmed fields in order and sends nothing until they are filled', async () => {
    const backend = fakeBackend({ list_templates: () => TEMPLATES });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'New Task'));
    await click(byText(document, 'button', 'Start blank'));
    expect(document.querySelector('.tw-mask')).toBeNull();
    await type(input('blank-name'), '   ');
    await submit();
    expect(formError()).toBe('Task name is required');
    await type(input('blank-name'), ' pics ');
    await type(input('blank-watch'), '/in');
    await submit();
    expect(formError()).toBe('Output directory is required');
    expect(backend.count('create_task')).toBe(0);
    await type(input('blank-output'), ' /out ');
    await submit();
    expect(backend.argsOf('create_task')).toEqual([{ name: 'pics', watch: '/in', output: '/out', makeFolders: true }]);
    expect(document.querySelector('.tw-form')).toBeNull();
    expect(toastTexts()[0]).toMatch(/^Task "pics" created\./);
    expect(backend.count('list_tasks')).toBe(2);
  });

  it.each([
    ['/data/tasks/pics', 'ok', ''],
    [{ dir: '/data/tasks/pics', made: ['/in', '/out'], failed: [] }, 'ok', ' Created the folders: /in, /out.'],
    [
      { dir: '/data/tasks/pics', made: ['/out'], failed: [{ folder: '/in', error: 'Permission denied (os error 13)' }] },
      'warn',
      ' Created the folders: /out. Could not create /in: Permission denied (os error 13)',
    ],
  ])('says after a creation answering %j which folders it made and which it could not', async (answer, kind, said) => {
    fakeBackend({ list_templates: () => TEMPLATES, create_task: () => answer });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'New Task'));
    await click(byText(document, 'button', 'Start blank'));
    await type(input('blank-name'), 'pics');
    await type(input('blank-watch'), '/in');
    await type(input('blank-output'), '/out');
    await submit();
    expect(toastTexts()).toEqual([
      'Task "pics" created. A default script was generated — click "Edit Script" to customize it.' + said,
    ]);
    expect(document.querySelector(`.tw-toast--${kind}`)).not.toBeNull();
  });

  it('keeps the form and its values when the backend refuses', async () => {
    fakeBackend({
      list_templates: () => TEMPLATES,
      create_task: () => {
        throw '任务目录已存在: /d/tasks/pics';
      },
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'New Task'));
    await click(byText(document, 'button', 'Start blank'));
    await type(input('blank-name'), 'pics');
    await type(input('blank-watch'), '/in');
    await type(input('blank-output'), '/out');
    await submit();
    expect(formError()).toBe('Create failed: Task directory already exists: /d/tasks/pics');
    expect(input('blank-name').value).toBe('pics');
  });

  it.each([
    ['de', 'en', 'WebP compress + monthly archive', 'Convert & compress'],
    ['ja', 'en', 'WebP compress + monthly archive', 'Convert & compress'],
    ['zh', 'zh', 'WebP 压缩 + 按月归档', '压缩转码'],
  ])('on a %s page shows the template texts and asks for the %s guide', async (lang, guide, name, label) => {
    const backend = fakeBackend({ list_templates: () => TEMPLATES });
    await mount(<MainPage />, lang);
    await click(document.querySelector<HTMLElement>('.tw-card--guide button')!);
    expect(document.querySelector('.tw-tplcard__name')!.textContent).toBe(name);
    expect(document.querySelectorAll('.tw-seg')[1].textContent).toBe(label);
    await click(document.querySelector<HTMLElement>('.tw-tplcard__foot button')!);
    expect(input('tpl-name').value).toBe('webp-default');
    await type(input('tpl-watch'), '/in');
    await type(input('tpl-output'), '/out');
    await submit();
    expect(backend.argsOf('create_task_from_template')).toEqual([
      { name: 'webp-default', watch: '/in', output: '/out', templateId: 'webp-default', lang: guide, makeFolders: true },
    ]);
    expect(document.querySelector('.tw-mask')).toBeNull();
  });

  it('filters by category, and the blank card shows under All only', async () => {
    fakeBackend({ list_templates: () => TEMPLATES });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'New Task'));
    await click(byText(document, '.tw-seg', 'Organize'));
    expect([...document.querySelectorAll('.tw-tplcard__name')].map((el) => el.textContent)).toEqual([
      'Archive only (no transcode)',
    ]);
    await click(byText(document, '.tw-seg', 'All'));
    expect(document.querySelectorAll('.tw-tplcard')).toHaveLength(3);
  });

  it('still offers a blank task when the templates cannot be loaded', async () => {
    fakeBackend({
      list_templates: () => {
        throw 'gone';
      },
    });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'New Task'));
    expect(document.querySelector('.tw-tplgrid')!.textContent).toContain('Template loading failed');
    expect(toastTexts()).toEqual(['Failed to load templates: gone']);
    await click(byText(document, 'button', 'Start blank'));
    expect(document.querySelector('.tw-form')).not.toBeNull();
  });

  it('closes on Escape and gives the focus back to the button that opened it', async () => {
    fakeBackend({ list_templates: () => TEMPLATES });
    await mount(<MainPage />);
    const opener = byText(document, 'button', 'New Task');
    opener.focus();
    await click(opener);
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(document.activeElement?.classList.contains('tw-modal')).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flush();
    expect(document.querySelector('.tw-mask')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('fills a folder field from the dialog opened at the folder it names, and keeps it when the dialog is cancelled', async () => {
    let answer: unknown = '/home/u/Pictures';
    const backend = fakeBackend({ list_templates: () => TEMPLATES, 'plugin:dialog|open': () => answer });
    await mount(<MainPage />);
    await click(byText(document, 'button', 'New Task'));
    await click(byText(document, 'button', 'Start blank'));
    const browse = document.querySelectorAll<HTMLElement>('.tw-folder-row button');
    await click(browse[0]);
    expect(input('blank-watch').value).toBe('/home/u/Pictures');
    answer = null;
    await click(browse[0]);
    expect(input('blank-watch').value).toBe('/home/u/Pictures');
    // The dialog opens at the folder the field names; an empty field leaves the start to the shell.
    expect(backend.argsOf('plugin:dialog|open').map((args) => args.options)).toEqual([
      { directory: true, multiple: false, title: 'Choose a folder' },
      { directory: true, multiple: false, title: 'Choose a folder', defaultPath: '/home/u/Pictures' },
    ]);
    await type(input('blank-output'), '  /srv/out ');
    await click(browse[1]);
    expect(backend.argsOf('plugin:dialog|open')[2].options).toEqual({
      directory: true,
      multiple: false,
      title: 'Choose a folder',
      defaultPath: '/srv/out',
    });
  });
});
