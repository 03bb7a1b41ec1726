import { EventHub, failureText, type EventMessage, type Transport } from './transport';

// The page-test host's transport: each command is one POST to /__invoke, answered with the
// JSON result (status 200) or the message text as a JSON string (any other status); events
// arrive as server-sent events on /__events, one JSON message per event.
export const INVOKE_PATH = '/__invoke';
export const EVENTS_PATH = '/__events';
export const ASSET_PATH = '/__asset/';
// The host hands its page the invoke key through a script it runs before the page's own, as
// the desktop shell injects its bridge; every call and the event stream carry it.
export const KEY_GLOBAL = '__twInvokeKey';
export const KEY_HEADER = 'X-Tidewell-Key';

type Fetch = (input: string, init: { method: string; headers: Record<string, string>; body: string }) =>
  Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

export interface HttpHost {
  fetch: Fetch;
  // Opens the event stream at `path`, handing every message's data to `onMessage`.
  openEvents(path: string, onMessage: (data: string) => void): void;
}

export function httpTransport(host: HttpHost, windowLabel: string, key = ''): Transport {
  const hub = new EventHub();
  let open = false;
  const ensureStream = () => {
    if (open) return;
    open = true;
    const query = `window=${encodeURIComponent(windowLabel)}&key=${encodeURIComponent(key)}`;
    host.openEvents(`${EVENTS_PATH}?${query}`, (data) => {
      let message: EventMessage;
      try {
        message = JSON.parse(data) as EventMessage;
      } catch {
        return;
      }
      if (message && typeof message.event === 'string') hub.dispatch(message);
    });
  };
  return {
    async invoke(cmd, args) {
      let response;
      try {
        response = await host.fetch(INVOKE_PATH, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', [KEY_HEADER]: key },
          body: JSON.stringify({ cmd, args, window: windowLabel }),
        });
      } catch (reason) {
        throw failureText(reason);
      }
      const text = await response.text();
      let value: unknown = null;
      if (text !== '') {
        try {
          value = JSON.parse(text);
        } catch {
          if (response.ok) throw `invalid reply to ${cmd}: ${text}`;
          throw text;
        }
      }
      if (!response.ok) throw failureText(value);
      return value;
    },
    subscribe(event, handler) {
      ensureStream();
      return hub.add(event, handler);
    },
    assetUrl: (path) => `${ASSET_PATH}${encodeURIComponent(path)}`,
  };
}
