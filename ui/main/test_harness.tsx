// Test helpers: a scripted backend behind the page API and a page rendered into happy-dom.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach } from 'vitest';
import { setTransport } from '../shell/api';
import { EventHub } from '../shell/transport';
import { langStore } from './i18n';

export type Handler = (args: Record<string, unknown>) => unknown;

// A command whose handler throws fails with the thrown text, as the bridge delivers it.
export function fakeBackend(handlers: Record<string, Handler> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const hub = new EventHub();
  setTransport({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const handler = handlers[cmd];
      if (!handler) {
        if (cmd === 'plugin:event|listen') return 1;
        return null;
      }
      return handler(args);
    },
    subscribe: (event, handler) => hub.add(event, handler),
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  });
  return {
    calls,
    hub,
    handlers,
    argsOf: (cmd: string) => calls.filter(([name]) => name === cmd).map(([, args]) => args),
    count: (cmd: string) => calls.filter(([name]) => name === cmd).length,
  };
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 8; i += 1) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

// The page mounted last. It goes away after its test, over a backend that answers nothing, so
// none of its timers (the update schedule, toasts) outlives the test's environment.
let mounted: HTMLElement | undefined;

async function unmountLast() {
  if (!mounted) return;
  const root = mounted;
  mounted = undefined;
  setTransport({ invoke: async () => null, subscribe: () => () => undefined, assetUrl: (path) => path });
  await act(() => render(null, root));
  setTransport(undefined);
}

afterEach(unmountLast);

export async function mount(node: preact.ComponentChild, lang = 'en') {
  await unmountLast();
  langStore.setLang(lang);
  document.body.innerHTML = '<div id="app"></div>';
  const root = document.getElementById('app')!;
  mounted = root;
  await act(() => {
    render(node, root);
  });
  await flush();
  return {
    root,
    unmount: () => act(() => render(null, root)),
  };
}

export function byText(root: ParentNode, selector: string, text: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(selector)].find((el) => el.textContent?.trim() === text);
  if (!found) throw new Error(`no ${selector} reading "${text}"`);
  return found;
}

export async function click(el: HTMLElement) {
  await act(() => {
    el.click();
  });
  await flush();
}

export async function type(input: HTMLInputElement, value: string) {
  await act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export const status = (engine: string, extra: Record<string, unknown> = {}) => ({
  engine,
  data_dir: '/d',
  config_path: '/d/kestrane.toml',
  tasks_total: 5,
  tasks_enabled: 3,
  legacy_pending: false,
  legacy_count: 0,
  ...extra,
});
