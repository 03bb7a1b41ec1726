import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ConfirmDialog, UpdateDialog, WinHeader } from '../kit';
import type { ThemeStore } from '../kit/theme';
import { appWindow, invoke, listen } from '../shell/api';
import { failureText } from '../shell/transport';
import { Banner } from './Banner';
import { EngineBar } from './EngineBar';
import { TASK_WATCH_EVENT, useTaskActivity } from './activity';
import { useEngineEvents } from './engine_events';
import { useKeepInPlace } from './keep_in_place';
import { listenWhileMounted } from './listener';
import { langStore, type Lang } from './i18n';
import { newestCall } from './newest_call';
import { translateBackendMessage, translateSkippedTask } from './i18n/backend_text';
import type { Page } from './page';
import { CompareBox } from './history/CompareBox';
import { HistoryView } from './history/HistoryView';
import { useHistoryState } from './history/history_state';
import { useEditorState } from './editor/editor_state';
import { TasksView } from './tasks/TasksView';
import { TemplateBox } from './tasks/TemplateBox';
import { useTasksState } from './tasks/tasks_state';
import { SettingsView } from './settings/SettingsView';
import { useSettingsState, type SettingsSection } from './settings/settings_state';
import { useUpdates } from './settings/updates';
import { Toasts } from './Toasts';
import type { ActionBanner, EngineStatus, HistoryRow, MigrationReport, Tab, TaskSummary, Toast, ToastExtra, ToastKind } from './types';

export const TOAST_MS = 3500;
// A toast that offers links gives the time to reach them.
export const TOAST_LINKS_MS = 10_000;
// How long the page waits for its first status and task list before it shows what it has.
export const FIRST_ANSWERS_MS = 1500;

function useLanguage(): Lang {
  const [, setVersion] = useState(0);
  useEffect(() => langStore.subscribe(() => setVersion((n) => n + 1)), []);
  return langStore.getLang();
}

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(
    () =>
      listenWhileMounted((alive) => {
        const query = () =>
          appWindow.isMaximized().then(
            (value) => {
              if (alive()) setMaximized(value === true);
            },
            () => undefined,
          );
        query();
        return appWindow.onResized(query);
      }),
    [],
  );
  return maximized;
}

// The theme preference as the General panel shows it; the store is applied before first paint.
function useThemePref(theme: ThemeStore | undefined) {
  const [pref, setPref] = useState(theme?.getPref() ?? 'system');
  useLayoutEffect(() => {
    if (!theme) return;
    const stop = theme.init();
    const release = theme.subscribe(() => setPref(theme.getPref()));
    return () => {
      release();
      stop();
    };
  }, []);
  return pref;
}

export function MainPage({ theme }: { theme?: ThemeStore }) {
  const lang = useLanguage();
  const t = langStore.t;
  const maximized = useMaximized();
  const [status, setStatus] = useState<EngineStatus | undefined>(undefined);
  // Until the status and the task list have first answered, what depends on them (banners,
  // cards) is laid out unseen, so nothing moves under the pointer when they arrive.
  const [statusAnswered, setStatusAnswered] = useState(false);
  const [tasks, setTasks] = useState<TaskSummary[]>([]);
  // Until the first answer, an empty list only means that nothing is known yet.
  const [tasksAnswered, setTasksAnswered] = useState(false);
  const [tab, setTabState] = useState<Tab>('tasks');
  const [paused, setPaused] = useState(false);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [banner, setBannerState] = useState<ActionBanner | undefined>(undefined);
  // A banner cleared with a note leaves the note in its place until the view changes: the field
  // or button under the pointer does not move when the banner goes, and no empty band is left.
  const [bannerNote, setBannerNote] = useState<{ text: string; height: number } | undefined>(undefined);
  const bannerNow = useRef<ActionBanner | undefined>(undefined);
  const bannerBlock = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLElement>(null);
  const spacer = useRef<HTMLDivElement>(null);
  const keep = useKeepInPlace(content, spacer);
  const setBanner = useCallback((next: ActionBanner | undefined, note?: string) => {
    keep.hold();
    // The note takes the banner's height, so nothing below it moves either.
    const height = bannerBlock.current?.firstElementChild?.getBoundingClientRect().height ?? 0;
    setBannerNote(next === undefined && bannerNow.current !== undefined && note !== undefined ? { text: note, height } : undefined);
    bannerNow.current = next;
    setBannerState(next);
  }, []);
  const [pending, setPending] = useState<{ message: string; action: () => unknown; label?: string } | undefined>(undefined);
  const toastId = useRef(0);
  const activity = useTaskActivity();

  const message = useCallback((reason: unknown) => translateBackendMessage(failureText(reason), langStore.getLang()), []);

  // The timers that will take each toast away; a toast under the pointer or the focus has none.
  const toastTimers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const dropToastLater = useCallback((id: number, ms: number) => {
    clearTimeout(toastTimers.current.get(id));
    toastTimers.current.set(
      id,
      setTimeout(() => {
        toastTimers.current.delete(id);
        setToasts((list) => list.filter((entry) => entry.id !== id));
      }, ms),
    );
  }, []);
  const toast = useCallback((kind: ToastKind, text: string, extra?: ToastExtra) => {
    const id = ++toastId.current;
    setToasts((list) => [...list, { id, kind, text, ...extra }]);
    dropToastLater(id, extra?.links?.length ? TOAST_LINKS_MS : TOAST_MS);
  }, []);
  const holdToast = useCallback((id: number) => {
    clearTimeout(toastTimers.current.get(id));
    toastTimers.current.delete(id);
  }, []);
  useEffect(() => () => toastTimers.current.forEach((timer) => clearTimeout(timer)), []);

  // Reloads overlap when actions follow quickly; an older answer must not replace a newer one.
  const statusCall = useMemo(newestCall, []);
  const tasksCall = useMemo(newestCall, []);
  const reloadStatus = useCallback(() => {
    const newest = statusCall();
    return invoke<EngineStatus>('get_status')
      .then(
        (value) => {
          if (!newest()) return;
          // A banner may come or go with it.
          keep.hold();
          setStatus(value);
        },
        (reason) => toast('error', langStore.t('err.statusFail', { err: message(reason) })),
      )
      .finally(() => setStatusAnswered(true));
  }, []);
  const reloadTasks = useCallback(() => {
    const newest = tasksCall();
    return invoke<TaskSummary[]>('list_tasks').then(
      (list) => {
        if (newest()) setTasks(Array.isArray(list) ? list : []);
        setTasksAnswered(true);
      },
      (reason) => {
        setTasksAnswered(true);
        toast('error', langStore.t('err.tasksFail', { err: message(reason) }));
      },
    );
  }, []);
  const reloadTasksAndStatus = useCallback(() => Promise.all([reloadTasks(), reloadStatus()]).then(() => undefined), []);

  // A change made elsewhere shows at once: the pause as it now is, and the status again when
  // the engine started or stopped behind the page's back.
  const shownStatus = useRef(status);
  shownStatus.current = status;
  const changesHeard = useRef(0);
  useEngineEvents((change) => {
    changesHeard.current += 1;
    setPaused(change.running && change.paused);
    if (change.running !== (shownStatus.current?.engine === 'running')) reloadStatus();
  });
  // An answer can arrive after the change the call made and after later ones (a pause in the
  // tray while the answer was on its way): it sets the pause only if no change was heard since
  // the call went out.
  const pauseOnAnswer = (next: boolean) => {
    const heard = changesHeard.current;
    return () => {
      if (changesHeard.current === heard) setPaused(next);
    };
  };

  const startEngine = useCallback(() => {
    invoke('start_engine')
      .then(
        pauseOnAnswer(false),
        (reason) => toast('error', message(reason)),
      )
      .finally(reloadStatus);
  }, []);

  const togglePause = () => {
    const next = !paused;
    invoke('set_paused', { paused: next }).then(
      pauseOnAnswer(next),
      (reason) => toast('error', `${langStore.t('ctrl.pause')}: ${message(reason)}`),
    );
  };

  const stopEngine = () => {
    invoke('stop_engine')
      .then(
        pauseOnAnswer(false),
        (reason) => toast('error', `${langStore.t('ctrl.stop')}: ${message(reason)}`),
      )
      .finally(reloadStatus);
  };

  const migrate = () => {
    invoke<MigrationReport>('migrate_legacy_tasks')
      .then(
        (report) => {
          const migrated = report?.migrated ?? [];
          const skipped = report?.skipped ?? [];
          if (skipped.length > 0) {
            toast(
              'warn',
              langStore.t('migrate.report', {
                ok: migrated.length,
                skipped: skipped.length,
                list: skipped.map((entry) => translateSkippedTask(String(entry), langStore.getLang())).join('\n'),
              }),
            );
          } else {
            toast('ok', langStore.t('migrate.ok', { count: migrated.length }));
          }
        },
        (reason) => toast('error', langStore.t('migrate.fail', { err: message(reason) })),
      )
      .finally(reloadTasksAndStatus);
  };

  const page: Page = {
    lang,
    t,
    message,
    toast,
    confirm: (text, action, label) => setPending({ message: text, action, label }),
    reloadStatus,
    reloadTasks,
    reloadTasksAndStatus,
    showTasks: () => setTab('tasks'),
    openHistoryRow: (row: HistoryRow) => {
      setTab('history');
      historyState.load();
      historyState.open(row);
    },
    setActionBanner: setBanner,
    actionBanner: banner,
    openSettings: (section?: SettingsSection) => {
      setTab('settings');
      settingsState.enter(section);
    },
    startEngine,
    status,
    paused,
    tasks,
    tasksAnswered,
    activity,
  };

  const setTab = (next: Tab) => setTabState(next);
  const tasksState = useTasksState(page);
  const historyState = useHistoryState(page);
  const editorState = useEditorState(page);
  const settingsState = useSettingsState(page);
  const updates = useUpdates();
  const themePref = useThemePref(theme);
  const tabs = {
    tasks: <TasksView page={page} state={tasksState} editor={editorState} />,
    history: <HistoryView page={page} state={historyState} />,
    settings: (
      <SettingsView
        page={page}
        state={settingsState}
        theme={themePref}
        onTheme={(pref) => theme?.setPref(pref)}
        checkUpdates={updates.controller.checkNow}
      />
    ),
    overlays: (
      <>
        {historyState.compared && <CompareBox page={page} row={historyState.compared} onClose={historyState.close} />}
        {tasksState.boxOpen && <TemplateBox page={page} state={tasksState} />}
      </>
    ),
    onOpen: (opened: Tab) => {
      if (opened === 'history') historyState.load();
      if (opened === 'settings') settingsState.enter();
    },
    onEscape: () => {
      if (historyState.compared) historyState.close();
      else if (tasksState.boxOpen) tasksState.closeTemplateBox();
    },
  };

  useEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [tab]);

  // The content goes back to its top here, so a cleared banner's note and the room made to keep
  // things in place may go too.
  useLayoutEffect(() => {
    setBannerNote(undefined);
    keep.reset();
  }, [tab, settingsState.section]);

  useEffect(() => {
    const stop = listenWhileMounted(() =>
      listen('open-settings', () => {
        setTab('settings');
        tabs.onOpen('settings');
      }),
    );
    // A watch folder that appeared, or a watch that ended, changes what the cards say of it.
    const stopWatch = listenWhileMounted(() => listen(TASK_WATCH_EVENT, () => void reloadTasks()));
    reloadStatus();
    reloadTasks();
    return () => {
      stop();
      stopWatch();
    };
  }, []);

  const escapeRef = useRef(tabs.onEscape);
  escapeRef.current = tabs.onEscape;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') escapeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const openTab = (next: Tab) => {
    setTab(next);
    tabs.onOpen(next);
  };

  const confirmPending = async () => {
    const current = pending;
    setPending(undefined);
    if (current) await current.action();
  };

  // A backend that does not answer (a task folder on a share that hangs) must not keep the page
  // out of reach: past a bound, what is there is shown.
  const [waitedEnough, setWaitedEnough] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setWaitedEnough(true), FIRST_ANSWERS_MS);
    return () => clearTimeout(timer);
  }, []);
  const waiting = !waitedEnough && (!statusAnswered || !tasksAnswered);
  const shownLater = waiting ? ' tw-waiting' : '';

  const tabNames: Array<[Tab, string]> = useMemo(
    () => [
      ['tasks', t('nav.tasks')],
      ['history', t('nav.history')],
      ['settings', t('nav.settings')],
    ],
    [lang],
  );

  return (
    <>
      <WinHeader
        title="Tidewell"
        lang={lang}
        maximized={maximized}
        onMinimize={() => appWindow.minimize().catch(() => undefined)}
        onToggleMaximize={() => appWindow.toggleMaximize().catch(() => undefined)}
        onClose={() => appWindow.close().catch(() => undefined)}
      />
      <main ref={content} class="tw-content" aria-busy={waiting ? 'true' : 'false'}>
        <EngineBar page={page} paused={paused} onPauseToggle={togglePause} onStop={stopEngine} />
        {status?.legacy_pending && (
          <div class={`tw-block${shownLater}`}>
            <Banner
              text={t('migrate.banner', { count: status.legacy_count })}
              actionLabel={t('migrate.now')}
              onAction={migrate}
            />
          </div>
        )}
        {banner && (
          // Kept in sight at the top of the content however far it is scrolled.
          <div class={`tw-block tw-block--pinned${shownLater}`} ref={bannerBlock}>
            <Banner text={banner.text} actionLabel={banner.action?.label} onAction={banner.action?.run} />
          </div>
        )}
        {!banner && bannerNote !== undefined && (
          <div class={`tw-block tw-banner-place${shownLater}`} role="status">
            <Banner tone="ok" text={bannerNote.text} height={bannerNote.height} />
          </div>
        )}
        <nav class={`tw-tabs tw-block${shownLater}`} role="tablist">
          {tabNames.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              class={tab === id ? 'tw-tab tw-tab--active' : 'tw-tab'}
              onClick={() => openTab(id)}
            >
              {label}
            </button>
          ))}
        </nav>
        <div class={`tw-block${shownLater}`} role="tabpanel">
          {tab === 'tasks' ? tabs.tasks : tab === 'history' ? tabs.history : tabs.settings}
        </div>
        <div ref={spacer} class="tw-spacer" aria-hidden="true" />
      </main>
      {tabs.overlays}
      <Toasts toasts={toasts} hold={holdToast} release={(id) => dropToastLater(id, TOAST_MS)} />
      <ConfirmDialog
        open={pending !== undefined}
        title={pending?.message ?? ''}
        confirmLabel={pending?.label ?? t('dlg.delete')}
        cancelLabel={t('form.cancel')}
        onConfirm={confirmPending}
        onCancel={() => setPending(undefined)}
      />
      <UpdateDialog
        snapshot={updates.snapshot}
        lang={lang}
        onAccept={updates.controller.accept}
        onDismiss={updates.controller.dismiss}
        onRetry={updates.controller.retry}
        onInstall={updates.controller.installAndRelaunch}
      />
    </>
  );
}
