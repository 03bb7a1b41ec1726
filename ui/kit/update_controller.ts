// The page's side of application updates: a small state machine over an adapter that reaches
// the shell's updater. Nothing is downloaded until the user accepts an offer.

export type UpdatePhase = 'idle' | 'offered' | 'downloading' | 'ready' | 'error';

export interface UpdateSnapshot {
  readonly phase: UpdatePhase;
  readonly version: string | undefined;
  readonly notes: string;
  readonly percent: number;
}

export interface FoundUpdate {
  version: string;
  notes: string;
}

export interface UpdateAdapter {
  // The newest version on offer, or null when the program is current.
  check(): Promise<FoundUpdate | null>;
  // Downloads and installs what the last check found; reports whole percents along the way.
  downloadAndInstall(onProgress: (percent: number) => void): Promise<void>;
  relaunch(): Promise<unknown>;
}

export type CheckAnswer = 'available' | 'up-to-date' | 'error';

export interface UpdateControllerOptions {
  checkSchedule?: { initialDelayMs: number; intervalMs?: number };
  dedupeDownloads?: boolean;
}

export interface UpdateController {
  subscribe(listener: () => void): () => void;
  getSnapshot(): UpdateSnapshot;
  checkNow(): Promise<CheckAnswer>;
  accept(): void;
  dismiss(): void;
  retry(): void;
  installAndRelaunch(): void;
  startSchedule(): void;
  dispose(): void;
}

export const IDLE_SNAPSHOT: UpdateSnapshot = Object.freeze({
  phase: 'idle',
  version: undefined,
  notes: '',
  percent: 0,
});

// A report is held below 100: only a completed download is shown as done.
export function clampPercent(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : 0;
  return Math.min(99, Math.max(0, n));
}

export function createUpdateController(adapter: UpdateAdapter, options: UpdateControllerOptions = {}): UpdateController {
  const dedupe = options.dedupeDownloads ?? true;
  let snapshot: UpdateSnapshot = IDLE_SNAPSHOT;
  let pending: FoundUpdate | undefined;
  let checking: Promise<CheckAnswer> | undefined;
  let downloading: Promise<void> | undefined;
  let startTimer: ReturnType<typeof setTimeout> | undefined;
  let repeatTimer: ReturnType<typeof setInterval> | undefined;
  const listeners = new Set<() => void>();

  const set = (next: Partial<UpdateSnapshot>) => {
    snapshot = Object.freeze({ ...snapshot, ...next });
    for (const listener of [...listeners]) listener();
  };

  const checkNow = (): Promise<CheckAnswer> => {
    if (snapshot.phase !== 'idle') return Promise.resolve('available');
    if (checking) return checking;
    const run = (async (): Promise<CheckAnswer> => {
      let found: FoundUpdate | null;
      try {
        found = await adapter.check();
      } catch {
        return 'error';
      }
      if (!found) return 'up-to-date';
      pending = found;
      set({ phase: 'offered', version: found.version, notes: found.notes ?? '', percent: 0 });
      return 'available';
    })();
    checking = run;
    run.then(() => {
      if (checking === run) checking = undefined;
    });
    return run;
  };

  const startDownload = () => {
    if (!pending || snapshot.phase === 'downloading' || snapshot.phase === 'ready') return;
    set({ phase: 'downloading', percent: 0 });
    const onProgress = (percent: number) => {
      if (snapshot.phase === 'downloading') set({ percent: clampPercent(percent) });
    };
    let run = dedupe ? downloading : undefined;
    if (!run) {
      run = adapter.downloadAndInstall(onProgress);
      downloading = run;
      const clear = () => {
        if (downloading === run) downloading = undefined;
      };
      run.then(clear, clear);
    }
    run.then(
      () => {
        if (snapshot.phase === 'downloading') set({ phase: 'ready', percent: 100 });
      },
      () => {
        if (snapshot.phase === 'downloading') set({ phase: 'error' });
      },
    );
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    getSnapshot: () => snapshot,
    checkNow,
    accept() {
      if (snapshot.phase === 'offered') startDownload();
    },
    retry() {
      if (snapshot.phase === 'error') startDownload();
    },
    dismiss() {
      if (snapshot.phase !== 'offered' && snapshot.phase !== 'error') return;
      pending = undefined;
      snapshot = IDLE_SNAPSHOT;
      for (const listener of [...listeners]) listener();
    },
    installAndRelaunch() {
      // A failed restart leaves the offer to install standing.
      if (snapshot.phase === 'ready') adapter.relaunch().catch(() => undefined);
    },
    startSchedule() {
      const schedule = options.checkSchedule;
      if (!schedule || startTimer !== undefined || repeatTimer !== undefined) return;
      startTimer = setTimeout(() => {
        // Scheduled checks speak only through the dialog.
        checkNow().catch(() => undefined);
        if (schedule.intervalMs !== undefined && repeatTimer === undefined) {
          repeatTimer = setInterval(() => {
            checkNow().catch(() => undefined);
          }, schedule.intervalMs);
        }
      }, schedule.initialDelayMs);
    },
    dispose() {
      if (startTimer !== undefined) clearTimeout(startTimer);
      if (repeatTimer !== undefined) clearInterval(repeatTimer);
      startTimer = undefined;
      repeatTimer = undefined;
    },
  };
}
