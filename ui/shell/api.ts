// The page API: everything a page asks of the backend goes through here.
import { httpTransport, KEY_GLOBAL } from './http_transport';
import type { EventHandler, Transport } from './transport';
import { webkitBridge, webkitTransport, type WebkitHost } from './webkit_transport';

export type { Transport } from './transport';

// The label of the window showing this page: the tray menu has its own page.
export function windowLabelFor(pathname: string): string {
  return /(^|\/)tray_menu(\.html)?$/.test(pathname) ? 'tray-menu' : 'main';
}

let current: Transport | undefined;

function detect(): Transport {
  const host = globalThis as unknown as WebkitHost & typeof globalThis & { [KEY_GLOBAL]?: unknown };
  if (webkitBridge(host)) return webkitTransport(host);
  return httpTransport(
    {
      fetch: (input, init) => host.fetch(input, init),
      openEvents: (path, onMessage) => {
        new host.EventSource(path).onmessage = (event) => onMessage(String(event.data));
      },
    },
    windowLabelFor(host.location.pathname),
    typeof host[KEY_GLOBAL] === 'string' ? host[KEY_GLOBAL] : '',
  );
}

function transport(): Transport {
  current ??= detect();
  return current;
}

// Replaces the transport (unit tests; a host that wires its own).
export function setTransport(next: Transport | undefined): void {
  current = next;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(cmd, args) as Promise<T>;
}

export type UnlistenFn = () => Promise<void>;

// Subscribes to a backend event. The backend is told, so it only sends what pages listen to.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const remove = transport().subscribe(event, handler as EventHandler);
  let eventId: unknown;
  try {
    eventId = await invoke('plugin:event|listen', { event });
  } catch (reason) {
    remove();
    throw reason;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    remove();
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

// Sent to a page whenever its window changes size (also on maximize and restore).
export const WINDOW_RESIZED_EVENT = 'window-resized';

// The page's own window.
export const appWindow = {
  minimize: () => invoke<null>('plugin:window|minimize'),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize'),
  close: () => invoke<null>('plugin:window|close'),
  hide: () => invoke<null>('plugin:window|hide'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  onResized: (handler: () => void) => listen(WINDOW_RESIZED_EVENT, () => handler()),
};

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

export const dialog = {
  // The chosen path(s), or null when the user cancels.
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
  message: (message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) =>
    invoke<boolean>('plugin:dialog|message', { message, ...options }),
};

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
};

export const app = {
  version: () => invoke<string>('plugin:app|version'),
  name: () => invoke<string>('plugin:app|name'),
  // "deb" for a copy the system's package manager installed (and updates); null otherwise.
  bundleType: () => invoke<string | null>('plugin:app|bundle_type'),
};

// An update the shell offers; `rid` names it to download_and_install.
export interface UpdateInfo {
  rid: number;
  version: string;
  date?: string;
  body?: string;
}

// What the shell reports on "updater://download" while it downloads and installs.
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

export const UPDATER_DOWNLOAD_EVENT = 'updater://download';

export const updater = {
  // The available update, or null when the program is current.
  check: () => invoke<UpdateInfo | null>('plugin:updater|check'),
  // Resolves once the update is downloaded, verified and installed. The events are listened to
  // before the call starts and no longer once it has settled.
  async downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
    const unlisten = await listen<DownloadEvent>(UPDATER_DOWNLOAD_EVENT, onEvent);
    try {
      await invoke<null>('plugin:updater|download_and_install', { rid });
    } finally {
      await unlisten().catch(() => undefined);
    }
  },
};

export const process = {
  restart: () => invoke<never>('plugin:process|restart'),
};

// The address of a local file for an <img> or <video>; the backend decides whether the
// file lies within the folders pages may load.
export function assetUrl(path: string): string {
  return transport().assetUrl(path);
}
