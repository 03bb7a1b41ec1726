// The Tasks tab's state, kept by the page so it survives switching tabs, and its actions.
import { useRef, useState } from 'preact/hooks';
import { dialog, invoke } from '../../shell/api';
import { templateTexts, type TemplateInfo } from '../i18n/templates';
import type { Page } from '../page';
import { fileName } from '../history/history_format';
import type { CreatedTask, HistoryRow, RunOutcome, ToastExtra } from '../types';

export interface FolderFields {
  name: string;
  watch: string;
  output: string;
}

export const EMPTY_FIELDS: FolderFields = { name: '', watch: '', output: '' };

export interface Step2 extends FolderFields {
  template: TemplateInfo;
}

// Checks the trimmed fields in order; the key of the first missing one, or none.
export function missingField(fields: FolderFields): string | undefined {
  if (fields.name.trim() === '') return 'form.needName';
  if (fields.watch.trim() === '') return 'form.needWatch';
  if (fields.output.trim() === '') return 'form.needOutput';
  return undefined;
}

// The backend writes its guide in Chinese or English only.
export function guideLang(lang: string): 'zh' | 'en' {
  return lang === 'zh' ? 'zh' : 'en';
}

// A chosen folder from the shell's dialog, or nothing when it was cancelled or failed.
// `current` is the field's folder, where the dialog opens when it exists.
export async function pickFolder(title: string, current: string): Promise<string | undefined> {
  const defaultPath = current.trim();
  try {
    const chosen = await dialog.open({ directory: true, multiple: false, title, ...(defaultPath ? { defaultPath } : {}) });
    if (typeof chosen === 'string') return chosen;
    if (Array.isArray(chosen) && typeof chosen[0] === 'string') return chosen[0];
  } catch {
    // A failing dialog changes nothing.
  }
  return undefined;
}

// The counts of a Process Now answer, whole and never below zero, and the failed files' rows it
// names.
export function runOutcome(answer: unknown): RunOutcome {
  const value = (answer ?? {}) as Partial<Record<keyof RunOutcome, unknown>>;
  const whole = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);
  const processed = whole(value.processed);
  const failed = Math.min(whole(value.failed), processed);
  const failures = (Array.isArray(value.failures) ? value.failures : [])
    .filter((row): row is HistoryRow => typeof row === 'object' && row !== null && typeof row.src === 'string')
    .slice(0, failed);
  return { processed, failed, failures };
}

// How many failed files a Process Now toast names; the rest it counts.
export const FAILURES_NAMED = 3;

// The failed files a toast names, each opening its history row, and what it says of the rest.
export function failureLinks(page: Page, outcome: RunOutcome): ToastExtra {
  const named = outcome.failures.slice(0, FAILURES_NAMED);
  const links = named.map((row) => {
    const file = fileName(row.src);
    return { label: file, title: page.t('task.openFailed', { file }), run: () => page.openHistoryRow(row) };
  });
  const rest = outcome.failed - named.length;
  return rest > 0 ? { links, after: page.t('task.moreFailed', { n: rest }) } : { links };
}

// What a creation that made the task's folders says of them, after `said`; and whether any could
// not be made.
export function foldersNote(page: Page, said: string, answer: unknown): { text: string; failed: boolean } {
  const created = (answer ?? {}) as Partial<CreatedTask>;
  const made = Array.isArray(created.made) ? created.made.filter((f) => typeof f === 'string') : [];
  const failed = Array.isArray(created.failed) ? created.failed : [];
  const parts = [said];
  if (made.length > 0) parts.push(page.t('task.foldersMade', { folders: made.join(', ') }));
  for (const { folder, error } of failed)
    parts.push(page.t('task.folderFailed', { folder: String(folder), err: page.message(String(error)) }));
  return { text: parts.join(' '), failed: failed.length > 0 };
}

export function useTasksState(page: Page) {
  const [blankOpen, setBlankOpen] = useState(false);
  const [blank, setBlank] = useState<FolderFields>(EMPTY_FIELDS);
  const [formError, setFormError] = useState('');
  const [running, setRunning] = useState<string | undefined>(undefined);
  // The state above changes only when the page draws again; a second press before that would
  // still see no run, so the guard reads this one.
  const runningNow = useRef<string | undefined>(undefined);
  const [boxOpen, setBoxOpen] = useState(false);
  const [templatesLoaded, setTemplatesLoaded] = useState(false);
  const [templates, setTemplates] = useState<TemplateInfo[]>([]);
  const [category, setCategory] = useState('all');
  const [step2, setStep2] = useState<Step2 | undefined>(undefined);
  const { t } = page;

  const afterChange = () => page.reloadTasksAndStatus();

  const toggle = (name: string, command: 'set_task_enabled' | 'set_task_recursive', key: string, value: boolean) => {
    invoke(command, { name, [key]: !value })
      .catch((reason) => page.toast('error', t('task.toggleFail', { err: page.message(reason) })))
      .finally(afterChange);
  };

  const runNow = (name: string) => {
    if (runningNow.current !== undefined) return;
    runningNow.current = name;
    setRunning(name);
    invoke<RunOutcome>('run_task_now', { name })
      .then(
        (answer) => {
          const outcome = runOutcome(answer);
          const { processed, failed } = outcome;
          // A pass in which any file failed is no success to report in the success colour.
          if (failed > 0)
            page.toast('warn', t('task.runNowMixed', { name, ok: processed - failed, failed }), failureLinks(page, outcome));
          else page.toast('ok', t('task.runNowDone', { name, n: processed }));
        },
        (reason) => page.toast('error', t('task.runNowFail', { name, err: page.message(reason) })),
      )
      .finally(() => {
        runningNow.current = undefined;
        setRunning(undefined);
        return afterChange();
      });
  };

  const remove = (name: string, onRemoved?: () => void) => {
    page.confirm(t('task.deleteConfirm', { name }), () =>
      invoke('remove_task', { name })
        .then(
          () => onRemoved?.(),
          (reason) => page.toast('error', t('task.deleteFail', { err: page.message(reason) })),
        )
        .finally(afterChange),
    );
  };

  const openTemplateBox = () => {
    setBoxOpen(true);
    setTemplatesLoaded(false);
    setCategory('all');
    setStep2(undefined);
    setFormError('');
    invoke<TemplateInfo[]>('list_templates')
      .then(
        (list) => setTemplates(Array.isArray(list) ? list : []),
        (reason) => {
          setTemplates([]);
          page.toast('error', t('err.templatesFail', { err: page.message(reason) }));
        },
      )
      .finally(() => setTemplatesLoaded(true));
  };

  const closeTemplateBox = () => {
    setBoxOpen(false);
    setStep2(undefined);
  };

  const startBlank = () => {
    closeTemplateBox();
    setBlank(EMPTY_FIELDS);
    setFormError('');
    setBlankOpen(true);
  };

  const chooseTemplate = (template: TemplateInfo) => {
    setFormError('');
    setStep2({ template, name: template.id, watch: '', output: '' });
  };

  const check = (fields: FolderFields): FolderFields | undefined => {
    const trimmed = { name: fields.name.trim(), watch: fields.watch.trim(), output: fields.output.trim() };
    const missing = missingField(trimmed);
    if (missing) {
      setFormError(t(missing));
      return undefined;
    }
    return trimmed;
  };

  const createBlank = async () => {
    const fields = check(blank);
    if (!fields) return;
    let answer: unknown;
    try {
      answer = await invoke('create_task', { ...fields, makeFolders: true });
    } catch (reason) {
      setFormError(t('task.createFail', { err: page.message(reason) }));
      return;
    }
    setBlankOpen(false);
    setFormError('');
    const note = foldersNote(page, t('task.created', { name: fields.name }), answer);
    page.toast(note.failed ? 'warn' : 'ok', note.text);
    await afterChange();
  };

  const createFromTemplate = async () => {
    if (!step2) return;
    const fields = check(step2);
    if (!fields) return;
    let answer: unknown;
    try {
      answer = await invoke('create_task_from_template', {
        ...fields,
        templateId: step2.template.id,
        lang: guideLang(page.lang),
        makeFolders: true,
      });
    } catch (reason) {
      setFormError(t('task.createFail', { err: page.message(reason) }));
      return;
    }
    const shown = templateTexts(step2.template, page.lang).name;
    closeTemplateBox();
    const note = foldersNote(page, t('tpl.created', { name: fields.name, tpl: shown }), answer);
    page.toast(note.failed ? 'warn' : 'ok', note.text);
    await afterChange();
  };

  return {
    blankOpen,
    blank,
    setBlank,
    cancelBlank: () => setBlankOpen(false),
    formError,
    running,
    boxOpen,
    templatesLoaded,
    templates,
    category,
    setCategory,
    step2,
    setStep2,
    backToList: () => setStep2(undefined),
    toggle,
    runNow,
    remove,
    openTemplateBox,
    closeTemplateBox,
    startBlank,
    chooseTemplate,
    createBlank,
    createFromTemplate,
  };
}

export type TasksState = ReturnType<typeof useTasksState>;
