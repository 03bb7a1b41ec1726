// The script editor and its AI panel: state kept by the page for its whole life, and the actions.
import { useRef, useState } from 'preact/hooks';
import { invoke } from '../../shell/api';
import { failureText } from '../../shell/transport';
import { aiFailureText } from '../AiFailure';
import { newCallId } from '../call_id';
import type { Page } from '../page';
import { AnswerGate } from './answer_gate';
import { writeClipboardLater } from './clipboard';
import { classifyGenerateFailure } from './generate_failure';

export const AI_KEY_BANNER = 'aikey';

// An error line of the editor or of its AI panel. The action it belongs to says where it stands;
// its text is made in the page's language each time it is drawn, from the backend's message and
// the page's own texts around it. The editor's line says why its script does not validate, and
// stays until it does; the panel's says how its last action failed, until the next one.
export interface EditorError {
  place: 'editor' | 'panel';
  // The backend's message, translated when drawn.
  backend: string;
  // A page text holding the message as {err}, and one that follows it.
  key?: string;
  tail?: string;
}

// The line's text; an AI service's failure is said in plain words, and its message in full is
// `details`.
export function editorErrorText(error: EditorError, page: Pick<Page, 't' | 'lang'>): { text: string; details?: string } {
  const { text: message, details } = aiFailureText(error.backend, page);
  const text = error.key ? page.t(error.key, { err: message }) : message;
  return { text: error.tail ? text + page.t(error.tail) : text, details };
}

export function useEditorState(page: Page) {
  const { t } = page;
  const [task, setTask] = useState<string | undefined>(undefined);
  const [text, setText] = useState('');
  // The script as last loaded or saved: the editor holds unsaved edits while its text differs.
  const [saved, setSaved] = useState('');
  const [editorError, setEditorError] = useState<EditorError | undefined>(undefined);
  const [panelError, setPanelError] = useState<EditorError | undefined>(undefined);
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
    setPanelError(undefined);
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
    setSaved(source);
    setEditorError(undefined);
    resetPanel();
  };

  // Edits not saved are dropped only when the user says so.
  const unsaved = current.current !== undefined && text !== saved;
  const afterAsking = (then: () => void) => {
    const name = current.current;
    if (name === undefined || !unsaved) {
      then();
      return;
    }
    page.confirm(t('editor.discardAsk', { name }), then, t('editor.discard'));
  };

  const load = (name: string) => {
    const seq = ++openSeq.current;
    invoke<string>('get_script', { name }).then(
      (source) => {
        if (seq === openSeq.current) moveTo(name, typeof source === 'string' ? source : '');
      },
      (reason) => page.toast('error', t('script.loadFail', { err: page.message(reason) })),
    );
  };

  const closeNow = () => {
    openSeq.current += 1;
    moveTo(undefined, '');
  };

  // The task was deleted: its editor goes with it, edits and all.
  const taskRemoved = (name: string) => {
    if (current.current === name) closeNow();
  };

  const validate = () => {
    const name = current.current;
    if (name === undefined) return;
    const tag = editorGate.tag(name);
    const source = text;
    // The error stays until an answer says the script validates.
    invoke('save_script', { name, source }).then(
      () => {
        if (editorGate.accepts(tag)) {
          setEditorError(undefined);
          setSaved(source);
        }
        page.toast('ok', t('task.saved', { name }));
        return page.reloadTasks();
      },
      (reason) => {
        if (editorGate.accepts(tag)) setEditorError({ place: 'editor', backend: failureText(reason) });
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
    setPanelError(undefined);
    invoke<string>('ai_generate_script', { name, request, callId })
      .then(
        (script) => {
          if (!stillAsked()) return;
          setDryLines([]);
          setPanelError(undefined);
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
            setPanelError({ place: 'panel', backend: failure.error, key: 'ai.invalidTitle', tail: 'ai.invalidTail' });
          } else {
            // It stays in the panel until the next action, where a toast would soon be gone.
            setPanelError({ place: 'panel', backend: failure.text, key: 'ai.genFail' });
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
    setPanelError(undefined);
  };

  const dryRun = () => {
    const name = current.current;
    if (name === undefined || preview === undefined || busy.dryRunning) return;
    const tag = panelGate.tag(name);
    busy.dryRunning = true;
    setDryRunning(true);
    setPanelError(undefined);
    invoke<string[]>('dry_run_script', { name, source: preview })
      .then(
        (lines) => {
          if (!panelGate.accepts(tag)) return;
          setDryLines(Array.isArray(lines) ? lines.map(String) : []);
          setPanelError(undefined);
        },
        (reason) => {
          if (!panelGate.accepts(tag)) return;
          // A result left standing would read as the answer for the script now in the preview.
          setDryLines([]);
          setPanelError({ place: 'panel', backend: failureText(reason) });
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
    setPanelError(undefined);
    invoke('save_script', { name, source }).then(
      () => {
        // The stored script is now what was sent, whatever the editor did meanwhile, and it
        // validates.
        if (editorGate.accepts(editorTag)) {
          setText(source);
          setSaved(source);
          setEditorError(undefined);
        }
        if (panelGate.accepts(panelTag)) resetPanel();
        page.toast('ok', t('ai.applied'));
        return page.reloadTasks();
      },
      (reason) => {
        if (editorGate.accepts(editorTag)) setPanelError({ place: 'panel', backend: failureText(reason) });
      },
    );
  };

  return {
    task,
    text,
    setText,
    unsaved,
    editorError,
    panelError,
    panelOpen,
    togglePanel: () => setPanelOpen((now) => !now),
    request,
    setRequest,
    generating,
    preview,
    setPreview,
    dryRunning,
    dryLines,
    open: (name: string) => afterAsking(() => load(name)),
    close: () => afterAsking(closeNow),
    taskRemoved,
    validate,
    copyPrompt,
    generate,
    cancelGenerate,
    dryRun,
    apply,
    discard: resetPanel,
  };
}

export type EditorState = ReturnType<typeof useEditorState>;
