// What the Settings view keeps while the main page lives: the chosen section, the AI form and
// its saved copy, the log lines, the version and the About panel's check.
import { useEffect, useRef, useState } from 'preact/hooks';
import { app, invoke } from '../../shell/api';
import type { CheckAnswer } from '../../kit/update_controller';
import { failureText } from '../../shell/transport';
import { newCallId } from '../call_id';
import type { Page } from '../page';

export type SettingsSection = 'general' | 'ai' | 'diag' | 'about';

export interface AiSettings {
  api_base: string;
  api_key: string;
  model: string;
  api_protocol: string;
}

export type AiField = keyof AiSettings;

// Where the backend says the stored key is kept: nowhere yet, readable in the settings file
// (written before keys were sealed), sealed under a master key in the keyring or in a private
// file, or stored under a keyring that is locked now.
export type KeyStatus = 'none' | 'readable' | 'keyring' | 'file' | 'locked';
const KEY_STATUSES: readonly KeyStatus[] = ['none', 'readable', 'keyring', 'file', 'locked'];

export interface KeyPlace {
  status: KeyStatus;
  // The master key's file, for "file".
  file: string;
}

function keyPlaceOf(value: unknown): KeyPlace {
  const record = (value ?? {}) as Record<string, unknown>;
  const status = KEY_STATUSES.find((known) => known === record.key_status) ?? 'none';
  return { status, file: typeof record.key_file === 'string' ? record.key_file : '' };
}

export const SAVED_NOTE_MS = 2500;
export const LOG_LINES = 200;

const EMPTY_FORM: AiSettings = { api_base: '', api_key: '', model: '', api_protocol: 'openai' };

function asSettings(value: unknown): AiSettings {
  const record = (value ?? {}) as Record<string, unknown>;
  const text = (key: AiField, fallback: string) => (typeof record[key] === 'string' ? (record[key] as string) : fallback);
  return {
    api_base: text('api_base', ''),
    api_key: text('api_key', ''),
    model: text('model', ''),
    api_protocol: text('api_protocol', 'openai'),
  };
}

export function useSettingsState(page: Page) {
  const [section, setSectionState] = useState<SettingsSection>('general');
  const [form, setFormState] = useState<AiSettings>(EMPTY_FORM);
  const [noteShown, setNoteShown] = useState(false);
  const [saving, setSaving] = useState(false);
  // While the stored settings are on their way (a keyring prompt can hold them up for long),
  // the fields take no typing: the answer would replace it unsaved.
  const [loading, setLoading] = useState(false);
  const loadsWaiting = useRef(0);
  const [errorLine, setErrorLine] = useState('');
  const [keyPlace, setKeyPlace] = useState<KeyPlace>({ status: 'none', file: '' });
  // A key stored but unreadable now (its keyring is locked) arrives as its stored text: sent back
  // unchanged, it keeps the key. The field shows nothing for it, and left empty it stays so.
  const standIn = useRef<string | undefined>(undefined);
  const [testing, setTesting] = useState(false);
  // Why the last connection test failed, as the backend said it; kept beside the button until
  // the next action there.
  const [testFailure, setTestFailure] = useState<string | undefined>(undefined);
  const testCall = useRef<string | undefined>(undefined);
  const [logLines, setLogLines] = useState<string[]>([]);
  const [version, setVersion] = useState('');
  const [checking, setChecking] = useState(false);
  // An installed copy: its updates come with the system's package manager.
  const [packaged, setPackaged] = useState(false);
  // Read by callbacks that outlive the render they were made in.
  const formRef = useRef<AiSettings>(EMPTY_FORM);
  const saved = useRef<AiSettings | undefined>(undefined);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const checkingRef = useRef(false);
  // The AI settings' loads and saves, one after the other: a save can wait long (the keyring
  // may ask the user for a password first), and each must see what the one before it saved.
  const aiQueue = useRef<Promise<unknown>>(Promise.resolve());
  const savesWaiting = useRef(0);
  const pageRef = useRef(page);
  pageRef.current = page;

  const setForm = (next: AiSettings) => {
    formRef.current = next;
    setFormState(next);
  };
  const hideNote = () => {
    if (noteTimer.current !== undefined) clearTimeout(noteTimer.current);
    noteTimer.current = undefined;
    setNoteShown(false);
  };

  useEffect(() => {
    app.version().then(
      (text) => setVersion(typeof text === 'string' ? text : ''),
      () => undefined,
    );
    app.bundleType().then(
      (kind) => setPackaged(kind === 'deb'),
      () => undefined,
    );
    return () => {
      if (noteTimer.current !== undefined) clearTimeout(noteTimer.current);
    };
  }, []);

  const queued = <T,>(job: () => Promise<T>): Promise<T> => {
    const run = aiQueue.current.then(job, job);
    aiQueue.current = run.catch(() => undefined);
    return run;
  };

  const loadAi = () => {
    loadsWaiting.current += 1;
    setLoading(true);
    return queued(() => invoke('get_ai_settings'))
      .then(
        (value) => {
          const loaded = asSettings(value);
          takeKeyPlace(value);
          setForm(loaded);
          saved.current = { ...loaded };
          setErrorLine('');
          hideNote();
        },
        (reason) => pageRef.current.toast('error', pageRef.current.t('set.loadFail', { err: pageRef.current.message(reason) })),
      )
      .finally(() => {
        loadsWaiting.current -= 1;
        if (loadsWaiting.current === 0) setLoading(false);
      });
  };

  const takeKeyPlace = (value: unknown) => {
    const place = keyPlaceOf(value);
    standIn.current = place.status === 'locked' ? asSettings(value).api_key : undefined;
    setKeyPlace(place);
  };

  // After the key changed, where it is kept now; the form stays as the user has it.
  const reloadKeyPlace = () =>
    queued(() => invoke('get_ai_settings')).then(takeKeyPlace, () => undefined);

  const loadLogs = () =>
    invoke<string[]>('get_logs', { lines: LOG_LINES }).then(
      (lines) => setLogLines(Array.isArray(lines) ? lines.slice(-LOG_LINES).map(String) : []),
      (reason) => pageRef.current.toast('error', pageRef.current.t('err.logsFail', { err: pageRef.current.message(reason) })),
    );

  const edit = (field: AiField, value: string) => {
    const kept = field === 'api_key' && value === '' && standIn.current !== undefined;
    setForm({ ...formRef.current, [field]: kept ? standIn.current : value });
  };

  // What the key field shows: nothing for a stored key that cannot be read now.
  const keyShown = standIn.current !== undefined && form.api_key === standIn.current ? '' : form.api_key;

  const saveNow = (field: AiField) => {
    const base = saved.current;
    const sent = { ...formRef.current };
    if (!base || sent[field] === base[field]) return Promise.resolve();
    return invoke('save_ai_settings_cmd', { s: sent }).then(
      () => {
        if (sent.api_key !== base.api_key) reloadKeyPlace();
        saved.current = sent;
        setErrorLine('');
        const current = pageRef.current;
        if (current.actionBanner?.id === 'aikey' && sent.api_key.trim() !== '') current.setActionBanner(undefined, current.t('set.keySaved'));
        if (noteTimer.current !== undefined) clearTimeout(noteTimer.current);
        setNoteShown(true);
        noteTimer.current = setTimeout(() => {
          noteTimer.current = undefined;
          setNoteShown(false);
        }, SAVED_NOTE_MS);
      },
      (reason) => {
        // Only the field being saved goes back; the others keep their unsaved text.
        const back = saved.current ?? base;
        setForm({ ...formRef.current, [field]: back[field] });
        hideNote();
        setErrorLine(pageRef.current.t('set.autoSaveFail', { err: pageRef.current.message(reason) }));
      },
    );
  };

  // Shown as pending from the moment a changed field is to be saved until its save has ended.
  const save = (field: AiField, value?: string) => {
    if (value !== undefined) edit(field, value);
    const base = saved.current;
    if (savesWaiting.current === 0 && (!base || formRef.current[field] === base[field])) return Promise.resolve();
    savesWaiting.current += 1;
    setSaving(true);
    return queued(() => saveNow(field)).finally(() => {
      savesWaiting.current -= 1;
      if (savesWaiting.current === 0) setSaving(false);
    });
  };

  const testConnection = () => {
    if (testCall.current !== undefined) return;
    const callId = newCallId();
    testCall.current = callId;
    setTesting(true);
    setTestFailure(undefined);
    invoke<string>('test_ai_connection', { callId })
      .then(
        (reply) => {
          if (testCall.current !== callId) return;
          pageRef.current.toast('ok', pageRef.current.t('set.testOk', { reply: pageRef.current.message(reply) }));
        },
        (reason) => {
          if (testCall.current === callId) setTestFailure(failureText(reason));
        },
      )
      .finally(() => {
        if (testCall.current !== callId) return;
        testCall.current = undefined;
        setTesting(false);
      });
  };

  // The test under way is stopped at the backend; its answer is dropped.
  const cancelTest = () => {
    const callId = testCall.current;
    if (callId === undefined) return;
    testCall.current = undefined;
    setTesting(false);
    setTestFailure(undefined);
    invoke('cancel_ai_call', { callId }).catch(() => undefined);
  };

  const openLogDir = () =>
    invoke<boolean>('open_log_dir').then(
      (opened) => {
        if (opened !== true) pageRef.current.toast('error', pageRef.current.t('logs.openFail'));
      },
      () => pageRef.current.toast('error', pageRef.current.t('logs.openFail')),
    );

  // The About panel's check: a second press while one runs does nothing.
  const checkForUpdates = (checkNow: () => Promise<CheckAnswer>) => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    checkNow()
      .then(
        (answer) => {
          if (answer === 'up-to-date') pageRef.current.toast('ok', pageRef.current.t('upd.upToDate'));
          else if (answer === 'error') pageRef.current.toast('error', pageRef.current.t('upd.checkFail'));
        },
        () => pageRef.current.toast('error', pageRef.current.t('upd.checkFail')),
      )
      .finally(() => {
        checkingRef.current = false;
        setChecking(false);
      });
  };

  const setSection = (next: SettingsSection) => {
    setSectionState(next);
    if (next === 'diag') loadLogs();
  };

  // Every way into Settings loads the AI settings afresh; `next` picks a section on the way.
  const enter = (next?: SettingsSection) => {
    if (next) setSectionState(next);
    return loadAi();
  };

  return {
    section,
    setSection,
    enter,
    form,
    edit,
    keyShown,
    keyPlace,
    save,
    loading,
    saving,
    noteShown,
    errorLine,
    testing,
    testConnection,
    cancelTest,
    testFailure,
    logLines,
    loadLogs,
    openLogDir,
    version,
    checking,
    packaged,
    checkForUpdates,
  };
}

export type SettingsState = ReturnType<typeof useSettingsState>;
