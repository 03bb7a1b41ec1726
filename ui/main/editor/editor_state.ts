// The script editor and its AI panel: state kept by the page for its whole life, and the actions.
import { useRef, useState } from 'preact/hooks';
import { invoke } from '../../shell/api';
import { failureText } from '../../shell/transport';
import { translateBackendMessage } from '../i18n/backend_text';
import { newCallId } from '../call_id';
import type { Page } from '../page';
import { AnswerGate } from './answer_gate';
import { writeClipboardLater } from './clipboard';
import { classifyGenerateFailure } from './generate_failure';

export const AI_KEY_BANNER = 'aikey';

// The one error line of the editor and its AI panel. The action it belongs to says where it
// stands; its text is made in the page's language each time it is drawn, from the backend's
// message and the page's own texts around it.
export interface EditorError {
  place: 'editor' | 'panel';
  // The backend's message, translated when drawn.
  backend: string;
  // A page text holding the message as {err}, and one that follows it.
  key?: string;
  tail?: string;
}

export function editorErrorText(error: EditorError, page: Pick<Page, 't' | 'lang'>): string {
  const message = translateBackendMessage(error.backend, page.lang);
  const text = error.key ? page.t(error.key, { err: message }) : message;
  return error.tail ? text + page.t(error.tail) : text;
}

export function useEditorState(page: Page) {
  const { t } = page;
  const [task, setTask] = useState<string | undefined>(undefined);
  const [text, setText] = useState('');
  const [error, setError] = useState<EditorError | undefined>(undefined);
  const [panelOpen, setPanelOpen] = useState(false);
  const [request, setRequest] = useState('');
  const [generating, setGenerating] = useState(false);
  const [preview, setPreview] = useState<string | undefined>(undefined);
  const [dryRunning, setDryRunning] = useState(false);
  const [dryLines, setDryLines] = useState<string[]>([]);

  // Answers to Validate and Apply count while the editor shows the task they were sent for;
  // answers to Generate and Dry run only while the panel has not been reset since.
  const editorGate = useRef(new AnswerGate()).current;
  const panelGate = useRef(new AnswerGate()).current;
  // Only the latest Edit Script opens an editor; Close cancels one still on its way.
  const openSeq = useRef(0);
  const current = useRef<string | undefined>(undefined);
  // Two presses can land before the page draws the disabled button.
  const busy = useRef({ generating: false, dryRunning: false }).current;
  // The generation under way, by the id the backend knows it by; a cancelled one's answer is
  // dropped.
  const generation = useRef<string | undefined>(undefined);

  // The generation under way, if any, is stopped at the backend and forgotten here.
  const cancelGeneration = () => {
    const callId = generation.current;
    generation.current = undefined;
    if (callId !== undefined) invoke('cancel_ai_call', { callId }).catch(() => undefined);
  };

  const resetPanel = () => {
    panelGate.reset();
    setPanelOpen(false);
    setRequest('');
    setPreview(undefined);
    setDryLines([]);
    setError((now) => (now?.place === 'panel' ? undefined : now));
    setGenerating(false);
    setDryRunning(false);
    busy.generating = false;
    busy.dryRunning = false;
    cancelGeneration();
  };


  const moveTo = (name: string | undefined, source: string) => {
    current.current = name;
    editorGate.moveTo(name);
    panelGate.moveTo(name);
    setTask(name);
    setText(source);
    setError(undefined);
    resetPanel();
  };

  const open = (name: string) => {
    const seq = ++openSeq.current;
    invoke<string>('get_script', { name }).then(
      (source) => {
        if (seq === openSeq.current) moveTo(name, typeof source === 'string' ? source : '');
      },
      (reason) => page.toast('error', t('script.loadFail', { err: page.message(reason) })),
    );
  };

  const close = () => {
    openSeq.current += 1;
    moveTo(undefined, '');
  };

  // The task was deleted: its editor goes with it.
  const taskRemoved = (name: string) => {
    if (current.current === name) close();
  };

  const validate = () => {
    const name = current.current;
    if (name === undefined) return;
    const tag = editorGate.tag(name);
    setError(undefined);
    invoke('save_script', { name, source: text }).then(
      () => {
        if (editorGate.accepts(tag)) setError(undefined);
        page.toast('ok', t('task.saved', { name }));
        return page.reloadTasks();
      },
      (reason) => {
        if (editorGate.accepts(tag)) setError({ place: 'editor', backend: failureText(reason) });
      },
    );
  };

  const copyPrompt = () => {
    const name = current.current;
    if (name === undefined) return;
    let refused: unknown;
    const prompt = invoke<string>('get_ai_prompt', { name }).then(
      (answer) => (typeof answer === 'string' ? answer : ''),
      (reason) => {
        refused = reason;
        throw reason;
      },
    );
    let written: Promise<void>;
    try {
      written = writeClipboardLater(prompt);
    } catch (reason) {
      written = Promise.reject(reason);
    }
    written.then(
      () => page.toast('ok', t('prompt.copied')),
      (reason) => {
        const err = refused !== undefined ? page.message(refused) : failureText(reason);
        page.toast('error', t('prompt.copyFail', { err }));
      },
    );
  };

  const generate = () => {
    const name = current.current;
    if (name === undefined || busy.generating || request.trim() === '') return;
    const tag = panelGate.tag(name);
    const callId = newCallId();
    generation.current = callId;
    const stillAsked = () => panelGate.accepts(tag) && generation.current === callId;
    busy.generating = true;
    setGenerating(true);
    setError(undefined);
    invoke<string>('ai_generate_script', { name, request, callId })
      .then(
        (script) => {
          if (!stillAsked()) return;
          setDryLines([]);
          setError(undefined);
          setPreview(typeof script === 'string' ? script : '');
        },
        (reason) => {
          if (!stillAsked()) return;
          const failure = classifyGenerateFailure(failureText(reason));
          if (failure.kind === 'missingKey') {
            page.setActionBanner({
              id: AI_KEY_BANNER,
              text: t('ai.needKey'),
              action: { label: t('ai.goSettings'), run: () => page.openSettings('ai') },
            });
          } else if (failure.kind === 'invalid') {
            setDryLines([]);
            setPreview(failure.generated);
            setError({ place: 'panel', backend: failure.error, key: 'ai.invalidTitle', tail: 'ai.invalidTail' });
          } else {
            // It stays in the panel until the next action, where a toast would soon be gone.
            setError({ place: 'panel', backend: failure.text, key: 'ai.genFail' });
          }
        },
      )
      .finally(() => {
        if (!stillAsked()) return;
        generation.current = undefined;
        busy.generating = false;
        setGenerating(false);
      });
  };

  const cancelGenerate = () => {
    if (!busy.generating) return;
    cancelGeneration();
    busy.generating = false;
    setGenerating(false);
    setError(undefined);
  };

  const dryRun = () => {
    const name = current.current;
    if (name === undefined || preview === undefined || busy.dryRunning) return;
    const tag = panelGate.tag(name);
    busy.dryRunning = true;
    setDryRunning(true);
    setError(undefined);
    invoke<string[]>('dry_run_script', { name, source: preview })
      .then(
        (lines) => {
          if (!panelGate.accepts(tag)) return;
          setDryLines(Array.isArray(lines) ? lines.map(String) : []);
          setError(undefined);
        },
        (reason) => {
          if (!panelGate.accepts(tag)) return;
          // A result left standing would read as the answer for the script now in the preview.
          setDryLines([]);
          setError({ place: 'panel', backend: failureText(reason) });
        },
      )
      .finally(() => {
        if (!panelGate.accepts(tag)) return;
        busy.dryRunning = false;
        setDryRunning(false);
      });
  };

  const apply = () => {
    const name = current.current;
    if (name === undefined || preview === undefined) return;
    const source = preview;
    const editorTag = editorGate.tag(name);
    const panelTag = panelGate.tag(name);
    setError(undefined);
    invoke('save_script', { name, source }).then(
      () => {
        // The stored script is now what was sent, whatever the editor did meanwhile.
        if (editorGate.accepts(editorTag)) {
          setText(source);
          setError(undefined);
        }
        if (panelGate.accepts(panelTag)) resetPanel();
        page.toast('ok', t('ai.applied'));
        return page.reloadTasks();
      },
      (reason) => {
        if (editorGate.accepts(editorTag)) setError({ place: 'panel', backend: failureText(reason) });
      },
    );
  };

  return {
    task,
    text,
    setText,
    error,
    panelOpen,
    togglePanel: () => setPanelOpen((now) => !now),
    request,
    setRequest,
    generating,
    preview,
    setPreview,
    dryRunning,
    dryLines,
    open,
    close,
    taskRemoved,
    validate,
    copyPrompt,
    generate,
    cancelGenerate,
    dryRun,
    apply,
    discard: () => {
      resetPanel();
      setError(undefined);
    },
  };
}

export type EditorState = ReturnType<typeof useEditorState>;
