// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { setTransport } from '../../shell/api';
import { MainPage } from '../MainPage';
import { byText, click, fakeBackend, flush, mount, type } from '../test_harness';
import { langStore } from '../i18n';
import type { TaskSummary } from '../types';

afterEach(() => {
  setTransport(undefined);
  vi.restoreAllMocks();
});

const task = (name: string): TaskSummary => ({
  name,
  watch: `/w/${name}`,
  output: `/o/${name}`,
  enabled: true,
  recursive: false,
  script_status: 'ok',
});

// A command answer the test releases by hand.
function later<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const card = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.tw-card')].find(
    (el) => el.querySelector('.tw-card__name')?.textContent === name,
  )!;
const editorText = () => document.querySelector<HTMLTextAreaElement>('.tw-editor__text');
const preview = () => document.querySelector<HTMLTextAreaElement>('.tw-ai__preview');
const request = () => document.querySelector<HTMLTextAreaElement>('.tw-ai textarea')!;
const editorError = () => document.querySelector('.tw-editor > .tw-editor__error')?.textContent ?? '';
const panelError = () => document.querySelector('.tw-ai .tw-ai__error')?.textContent ?? '';
// Every error line of the editor and its panel: there is never more than one.
const errorLines = () => [...document.querySelectorAll('.tw-editor__error')].map((el) => el.textContent);
const toastTexts = () => [...document.querySelectorAll('.tw-toast')].map((el) => el.textContent);
const banner = () => document.querySelector('.tw-content > .tw-block > .tw-banner')?.textContent ?? '';
const dryLines = () => [...document.querySelectorAll('.tw-ai__dry li')].map((el) => el.textContent);
const button = (text: string) => byText(document, 'button', text) as HTMLButtonElement;
// The question of the open confirmation dialog, if any.
const question = () => (document.querySelector('dialog[open]') ? document.querySelector('dialog[open]')!.textContent!.replace(/CancelDiscard changes$|CancelDelete$/, '') : '');

async function openEditor(name: string) {
  await click(byText(card(name), 'button', 'Edit Script'));
}

async function askAi(text: string) {
  if (!document.querySelector('.tw-ai')) await click(button('AI Generate'));
  await type(request() as unknown as HTMLInputElement, text);
  await click(button('Generate'));
}

function backend(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const scripts: Record<string, string> = { a: 'A-stored', b: 'B-stored' };
  return fakeBackend({
    list_tasks: () => [task('a'), task('b')],
    get_script: (args) => scripts[String(args.name)],
    save_script: (args) => {
      scripts[String(args.name)] = String(args.source);
      return null;
    },
    ...extra,
  });
}

describe('script editor', () => {
  it('opens in one card at a time, and asks before another one drops unsaved text', async () => {
    backend();
    await mount(<MainPage />);
    await openEditor('a');
    await type(editorText() as unknown as HTMLInputElement, 'unsaved');
    await openEditor('b');
    expect(question()).toBe('Discard the unsaved changes to the script of "a"?');
    await click(byText(document.querySelector('dialog')!, 'button', 'Cancel'));
    expect(card('a').querySelector('.tw-editor')).not.toBeNull();
    expect(editorText()!.value).toBe('unsaved');
    await openEditor('b');
    await click(byText(document.querySelector('dialog')!, 'button', 'Discard changes'));
    expect(card('a').querySelector('.tw-editor')).toBeNull();
    expect(editorText()!.value).toBe('B-stored');
    // Nothing unsaved: no question.
    await openEditor('a');
    expect(question()).toBe('');
    expect(editorText()!.value).toBe('A-stored');
  });

  // [what the editor holds when Close is pressed, whether it asks]
  it.each([
    ['its script as loaded', async () => undefined, false],
    ['edits', async () => type(editorText() as unknown as HTMLInputElement, 'edited'), true],
    ['edits taken back', async () => {
      await type(editorText() as unknown as HTMLInputElement, 'edited');
      await type(editorText() as unknown as HTMLInputElement, 'A-stored');
    }, false],
    ['edits saved by Validate', async () => {
      await type(editorText() as unknown as HTMLInputElement, 'function on_file(f) end');
      await click(button('Validate'));
    }, false],
    ['edits whose Validate failed', async () => {
      await type(editorText() as unknown as HTMLInputElement, 'bad(');
      await click(button('Validate'));
    }, true],
  ])('closes an editor holding %s, asking first only for unsaved edits', async (_what, edit, asks) => {
    backend({
      save_script: (args) => {
        if (String(args.source).includes('bad')) throw '脚本校验失败: bad';
        return null;
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await edit();
    await click(button('Close'));
    expect(question() !== '').toBe(asks);
    if (asks) {
      await click(byText(document.querySelector('dialog')!, 'button', 'Cancel'));
      expect(editorText()).not.toBeNull();
      await click(button('Close'));
      await click(byText(document.querySelector('dialog')!, 'button', 'Discard changes'));
    }
    expect(editorText()).toBeNull();
  });

  it('lets only the last Edit Script open, whatever order the scripts arrive in', async () => {
    const slow = later<string>();
    backend({ get_script: (args) => (args.name === 'a' ? slow.promise : 'B-stored') });
    await mount(<MainPage />);
    await openEditor('a');
    await openEditor('b');
    slow.resolve('A-late');
    await flush();
    expect(card('b').querySelector('.tw-editor')).not.toBeNull();
    expect(editorText()!.value).toBe('B-stored');
  });

  it('shows a failed Validate under the editor, and a passing one as a toast with a list reload', async () => {
    const fake = backend({
      save_script: (args) => {
        if (String(args.source).includes('bad')) throw '脚本校验失败: [string "script"]:1: unexpected symbol';
        return null;
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await type(editorText() as unknown as HTMLInputElement, 'bad(');
    await click(button('Validate'));
    expect(editorError()).toBe('Script validation failed: [string "script"]:1: unexpected symbol');
    expect(toastTexts()).toEqual([]);
    const lists = fake.count('list_tasks');
    await type(editorText() as unknown as HTMLInputElement, 'function on_file(f) end');
    await click(button('Validate'));
    expect(editorError()).toBe('');
    expect(toastTexts()).toEqual(['Script for "a" saved and validated']);
    expect(fake.count('list_tasks')).toBe(lists + 1);
    expect(fake.argsOf('save_script').slice(-1)[0]).toEqual({ name: 'a', source: 'function on_file(f) end' });
  });

  it('closes when its task is deleted, and only then', async () => {
    backend({ remove_task: () => null });
    await mount(<MainPage />);
    await openEditor('a');
    await click(byText(card('b'), 'button', 'Delete'));
    await click(byText(document.querySelector('dialog')!, 'button', 'Delete'));
    expect(editorText()).not.toBeNull();
    await click(byText(card('a'), 'button', 'Delete'));
    await click(byText(document.querySelector('dialog')!, 'button', 'Delete'));
    expect(editorText()).toBeNull();
  });
});

describe('the key banner', () => {
  const place = () => document.querySelector('.tw-banner-place');

  it('stays in sight when set, and leaves a note in its place after the key is saved until the view changes', async () => {
    backend({
      ai_generate_script: () => {
        throw '请先在设置中配置 API 密钥';
      },
      get_ai_settings: () => ({ api_base: 'https://x/v1', api_key: '', model: 'm', api_protocol: 'openai' }),
    });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('x');
    expect(banner()).toBe('AI generation needs an API key first.Open Settings');
    // Pinned to the top of the content, however far it is scrolled.
    expect(document.querySelector('.tw-content > .tw-block--pinned > .tw-banner')!.textContent).toBe(
      'AI generation needs an API key first.Open Settings',
    );

    await click(button('Open Settings'));
    const key = document.querySelector<HTMLInputElement>('input[name="api_key"]')!;
    await type(key, 'sk-1');
    await act(() => {
      key.dispatchEvent(new FocusEvent('blur'));
    });
    await flush();
    expect(document.querySelector('.tw-block--pinned')).toBeNull();
    expect(place()!.getAttribute('role')).toBe('status');
    expect(place()!.textContent).toBe('API key saved — AI generation is ready to use.');

    // Another section: the content starts again at its top, without the note.
    await click(button('General'));
    expect(place()).toBeNull();
  });
});

describe('AI panel', () => {
  it.each([
    {
      name: 'a valid script becomes the preview',
      answer: () => 'function on_file(f) return nil end',
      preview: 'function on_file(f) return nil end',
      panel: '',
      toasts: [],
      banner: '',
    },
    {
      name: 'an invalid script becomes the preview with the reason in the panel',
      answer: () => {
        throw '生成内容未通过校验: 脚本校验失败: no on_file\n---生成内容---\nreturn 1';
      },
      preview: 'return 1',
      panel:
        'Generated content failed validation:\nScript validation failed: no on_file\n' +
        'Content moved to the preview box — edit it and "Apply", or copy it to ask for a fix.',
      toasts: [],
      banner: '',
    },
    {
      name: 'the reason of an invalid script is translated to its innermost cause',
      answer: () => {
        throw '生成内容未通过校验: 脚本缺少全局函数 on_file\n---生成内容---\nlocal x = 1';
      },
      preview: 'local x = 1',
      panel:
        'Generated content failed validation:\nThe script has no global function on_file\n' +
        'Content moved to the preview box — edit it and "Apply", or copy it to ask for a fix.',
      toasts: [],
      banner: '',
    },
    {
      name: 'a missing key sets the banner and nothing else',
      answer: () => {
        throw '请先在设置中配置 API 密钥';
      },
      preview: undefined,
      panel: '',
      toasts: [],
      banner: 'AI generation needs an API key first.Open Settings',
    },
    {
      name: 'any other failure stays in the panel, where a toast would soon be gone',
      answer: () => {
        throw 'AI 服务错误 HTTP 400: bad request';
      },
      preview: undefined,
      panel: 'Generate failed: AI service error: HTTP 400: bad request',
      toasts: [],
      banner: '',
    },
  ])('$name', async (row) => {
    const fake = backend({ ai_generate_script: row.answer });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('  webp please ');
    expect(fake.argsOf('ai_generate_script')).toEqual([{ name: 'a', request: '  webp please ', callId: expect.any(String) }]);
    expect(preview()?.value).toBe(row.preview);
    expect(panelError()).toBe(row.panel);
    expect(errorLines()).toEqual(row.panel === '' ? [] : [row.panel]);
    expect(toastTexts()).toEqual(row.toasts);
    expect(banner()).toBe(row.banner);
    expect(button('Generate').disabled).toBe(false);
  });

  it('keeps Generate off while the request is blank or a generation runs', async () => {
    const answer = later<string>();
    const fake = backend({ ai_generate_script: () => answer.promise });
    await mount(<MainPage />);
    await openEditor('a');
    await click(button('AI Generate'));
    await type(request() as unknown as HTMLInputElement, ' \n\u3000');
    expect(button('Generate').disabled).toBe(true);
    await type(request() as unknown as HTMLInputElement, 'x');
    // Two presses before the page has drawn the disabled button still send one call.
    const generate = button('Generate');
    generate.click();
    generate.click();
    await flush();
    expect(button('Generating…').disabled).toBe(true);
    expect(fake.count('ai_generate_script')).toBe(1);
    answer.resolve('s');
    await flush();
    expect(button('Generate').className).toContain('btn--secondary');
  });

  it('never offers a late answer for one task as the preview of another', async () => {
    const answers: Record<string, ReturnType<typeof later<string>>> = { a: later(), b: later() };
    const dry = later<string[]>();
    backend({
      ai_generate_script: (args) => answers[String(args.name)].promise,
      dry_run_script: () => dry.promise,
    });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('for a');
    await openEditor('b');
    expect(document.querySelector('.tw-ai')).toBeNull();
    answers.a.resolve('A script');
    await flush();
    await askAi('for b');
    expect(preview()).toBeNull();
    expect(button('Generating…')).toBeTruthy();
    answers.b.resolve('B script');
    await flush();
    expect(preview()!.value).toBe('B script');
    // A dry run's answer is bound the same way.
    await click(button('Dry run'));
    await openEditor('a');
    dry.resolve(['save: 写入输出目录']);
    await flush();
    await click(button('AI Generate'));
    expect(dryLines()).toEqual([]);
    expect(preview()).toBeNull();
  });

  it('clears the last dry-run lines when a later dry run fails, and says why beside Dry run', async () => {
    let fail = false;
    backend({
      ai_generate_script: () => 'S',
      dry_run_script: () => {
        if (fail) throw '试跑失败: 操作 #1 缺少字段 op';
        return ['convert: 转码为 webp，质量 80，体积上限 不限', 'save: 写入输出目录/2024，文件名前缀 t'];
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('x');
    await click(button('Dry run'));
    const lines = [
      'convert: transcode to webp, quality 80, size cap none',
      'save: write to output/2024, name prefix t',
    ];
    expect(dryLines()).toEqual(lines);
    fail = true;
    await click(button('Dry run'));
    expect(dryLines()).toEqual([]);
    expect(panelError()).toBe('Dry run failed: Operation #1 is missing the field op');
    // The reason stands in the panel, right after the row of Dry run.
    const row = button('Dry run').parentElement!;
    expect(row.nextElementSibling?.classList.contains('tw-ai__error')).toBe(true);
    expect(editorError()).toBe('');
    // The preview and the reason survive closing and reopening the panel; while it is closed the
    // reason stands under the editor.
    await click(button('AI Generate'));
    expect(errorLines()).toEqual(['Dry run failed: Operation #1 is missing the field op']);
    await click(button('AI Generate'));
    expect(panelError()).toBe('Dry run failed: Operation #1 is missing the field op');
    expect(preview()!.value).toBe('S');
    fail = false;
    await click(button('Dry run'));
    expect(dryLines()).toEqual(lines);
    expect(errorLines()).toEqual([]);
    // A fresh preview starts without the reason of an older dry run.
    fail = true;
    await click(button('Dry run'));
    await click(button('Generate'));
    expect(errorLines()).toEqual([]);
  });

  it('applies the edited preview into the editor, or keeps everything when the save fails', async () => {
    const fake = backend({ ai_generate_script: () => 'generated' });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('x');
    await type(preview() as unknown as HTMLInputElement, 'bad edit');
    fake.handlers.save_script = () => {
      throw '脚本校验失败: oops';
    };
    await click(button('Apply'));
    expect(panelError()).toBe('Script validation failed: oops');
    expect(preview()!.value).toBe('bad edit');
    expect(editorText()!.value).toBe('A-stored');
    fake.handlers.save_script = () => null;
    await type(preview() as unknown as HTMLInputElement, 'good edit');
    const lists = fake.count('list_tasks');
    await click(button('Apply'));
    expect(fake.argsOf('save_script').slice(-1)[0]).toEqual({ name: 'a', source: 'good edit' });
    expect(editorText()!.value).toBe('good edit');
    expect(document.querySelector('.tw-ai')).toBeNull();
    expect(errorLines()).toEqual([]);
    expect(toastTexts()).toEqual(['Applied — generated script saved and validated']);
    expect(fake.count('list_tasks')).toBe(lists + 1);
    // The panel opens empty again.
    await click(button('AI Generate'));
    expect(preview()).toBeNull();
    expect(request().value).toBe('');
  });
});

describe('the one error line', () => {
  it("keeps the editor's validation error until its script validates, and the panel's newest error until its next action", async () => {
    const fake = backend({
      ai_generate_script: () => {
        throw '生成内容未通过校验: 脚本缺少全局函数 on_file\n---生成内容---\nlocal x = 1';
      },
      dry_run_script: () => {
        throw '试跑失败: 操作 #1 缺少字段 op';
      },
      save_script: (args) => {
        if (String(args.source).includes('bad')) throw '脚本校验失败: bad';
        return null;
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await type(editorText() as unknown as HTMLInputElement, 'bad(');
    await click(button('Validate'));
    expect(errorLines()).toEqual(['Script validation failed: bad']);
    // The panel's actions say how they went beside them; the script is as broken as before.
    await askAi('x');
    expect(editorError()).toBe('Script validation failed: bad');
    expect(panelError()).toMatch(/^Generated content failed validation:/);
    await type(preview() as unknown as HTMLInputElement, 'changed');
    await click(button('Dry run'));
    expect(errorLines()).toEqual(['Script validation failed: bad', 'Dry run failed: Operation #1 is missing the field op']);
    await click(button('Discard'));
    expect(errorLines()).toEqual(['Script validation failed: bad']);
    await askAi('y');
    fake.handlers.ai_generate_script = () => 'function on_file(f) end';
    await click(button('Generate'));
    expect(errorLines()).toEqual(['Script validation failed: bad']);
    // A Validate that still fails keeps it; one that passes takes it away.
    await click(button('Validate'));
    expect(errorLines()).toEqual(['Script validation failed: bad']);
    await type(editorText() as unknown as HTMLInputElement, 'function on_file(f) end');
    await click(button('Validate'));
    expect(errorLines()).toEqual([]);
  });

  it("takes the editor's error away when Apply saves the preview in its place", async () => {
    backend({
      ai_generate_script: () => 'function on_file(f) end',
      save_script: (args) => {
        if (String(args.source).includes('bad')) throw '脚本校验失败: bad';
        return null;
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await type(editorText() as unknown as HTMLInputElement, 'bad(');
    await click(button('Validate'));
    await askAi('x');
    expect(errorLines()).toEqual(['Script validation failed: bad']);
    await click(button('Apply'));
    expect(errorLines()).toEqual([]);
    expect(editorText()!.value).toBe('function on_file(f) end');
    // Saved: Close asks nothing.
    await click(button('Close'));
    expect(editorText()).toBeNull();
  });

  it.each([
    ['a generation error', 'panel', 'Generate failed: AI service error: HTTP 400: bad key', '生成に失敗しました: AI サービスのエラー: HTTP 400: bad key'],
    ['a validation error', 'editor', 'Script validation failed: bad', 'スクリプトの検証に失敗しました: bad'],
  ])('draws %s in the language of the moment', async (_name, place, english, japanese) => {
    backend({
      ai_generate_script: () => {
        throw 'AI 服务错误 HTTP 400: bad key';
      },
      save_script: () => {
        throw '脚本校验失败: bad';
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    if (place === 'panel') await askAi('x');
    else await click(button('Validate'));
    expect(errorLines()).toEqual([english]);
    await act(() => langStore.setLang('ja'));
    await flush();
    expect(errorLines()).toEqual([japanese]);
  });

  it('says in the language of the moment what happened to an AI request, with the details a click away', async () => {
    const raw =
      'AI 请求失败:error sending request for url (https://api.example/v1/chat/completions)(根因: Operation timed out after 60002 milliseconds with 0 bytes received)';
    backend({
      ai_generate_script: () => {
        throw raw;
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('x');
    const line = () => document.querySelector('.tw-ai .tw-ai__error')!;
    const details = () => line().querySelector('details')!;
    expect(line().firstChild!.textContent).toBe('Generate failed: The AI service did not answer within 60 s');
    expect(details().open).toBe(false);
    expect(details().querySelector('summary')!.textContent).toBe('Details');
    expect(details().querySelector('.tw-details__text')!.textContent).toBe(
      'AI request failed: error sending request for url (https://api.example/v1/chat/completions) (root cause: Operation timed out after 60002 milliseconds with 0 bytes received)',
    );
    await act(() => langStore.setLang('de'));
    await flush();
    expect(line().firstChild!.textContent).toBe('Erzeugen fehlgeschlagen: Der KI-Dienst hat nicht innerhalb von 60 s geantwortet');
    expect(details().querySelector('summary')!.textContent).toBe('Einzelheiten');
  });

  it('cancels a generation under way at the backend and drops its answer', async () => {
    const answer = later<string>();
    const fake = backend({ ai_generate_script: () => answer.promise });
    await mount(<MainPage />);
    await openEditor('a');
    await askAi('x');
    expect(button('Generating…').disabled).toBe(true);
    await click(button('Cancel'));
    const [{ callId }] = fake.argsOf('ai_generate_script');
    expect(fake.argsOf('cancel_ai_call')).toEqual([{ callId }]);
    expect(button('Generate').disabled).toBe(false);
    answer.reject('AI 请求已取消');
    await flush();
    expect(errorLines()).toEqual([]);
    expect(preview()).toBeNull();
    // The next generation has an id of its own.
    fake.handlers.ai_generate_script = () => 'S';
    await click(button('Generate'));
    expect(preview()!.value).toBe('S');
    expect(fake.argsOf('ai_generate_script')[1].callId).not.toBe(callId);
  });
});

describe('Copy AI Prompt', () => {
  // Records each clipboard write as it starts, with the items it was handed.
  function fakeClipboard(refuse?: string) {
    const writes: Array<Record<string, Promise<Blob>>> = [];
    class Item {
      constructor(readonly items: Record<string, Promise<Blob>>) {}
    }
    const clipboard = {
      write: async (items: Item[]) => {
        writes.push(items[0].items);
        await items[0].items['text/plain'];
        if (refuse) throw new DOMException(refuse, 'NotAllowedError');
      },
    };
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    Object.defineProperty(globalThis, 'ClipboardItem', { value: Item, configurable: true, writable: true });
    return writes;
  }

  it('starts the write inside the click, before the guide has arrived', async () => {
    const writes = fakeClipboard();
    const guide = later<string>();
    backend({ get_ai_prompt: () => guide.promise });
    await mount(<MainPage />);
    await openEditor('a');
    button('Copy AI Prompt').click();
    expect(writes).toHaveLength(1);
    guide.resolve('# 指南');
    await flush();
    expect(await (await writes[0]['text/plain']).text()).toBe('# 指南');
    expect(toastTexts()).toEqual(['AI prompt copied to clipboard — hand it to any AI tool to rewrite the script.']);
  });

  it.each([
    { name: 'the command fails', refuse: undefined, fails: true, toast: 'Copy failed: Task not found: a' },
    {
      name: 'the clipboard refuses',
      refuse: 'Write permission denied.',
      fails: false,
      toast: 'Copy failed: Write permission denied.',
    },
  ])('names the reason when $name', async ({ refuse, fails, toast }) => {
    fakeClipboard(refuse);
    backend({
      get_ai_prompt: () => {
        if (fails) throw '任务不存在: a';
        return 'guide';
      },
    });
    await mount(<MainPage />);
    await openEditor('a');
    await click(button('Copy AI Prompt'));
    expect(toastTexts()).toEqual([toast]);
  });
});
