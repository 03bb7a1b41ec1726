import { EventHub, failureText, type EventMessage, type Transport } from './transport';

// The desktop shell's bridge: a script-message handler with replies. The shell answers each
// message with the command's JSON result or rejects it with the message text, and pushes
// events by calling the page-global function named below.
export const BRIDGE_HANDLER = 'tidewell';
export const EVENT_FUNCTION = '__twEvent';

export interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export interface WebkitHost {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  [EVENT_FUNCTION]?: (message: EventMessage) => void;
}

export function webkitBridge(host: WebkitHost): ReplyHandler | undefined {
  return host.webkit?.messageHandlers?.[BRIDGE_HANDLER];
}

export function webkitTransport(host: WebkitHost): Transport {
  const bridge = webkitBridge(host);
  if (!bridge) throw new Error('the desktop bridge is not available');
  const hub = new EventHub();
  host[EVENT_FUNCTION] = (message) => hub.dispatch(message);
  return {
    async invoke(cmd, args) {
      try {
        return await bridge.postMessage({ cmd, args });
      } catch (reason) {
        throw failureText(reason);
      }
    },
    subscribe: (event, handler) => hub.add(event, handler),
    // WebKitGTK hands the scheme handler the path still percent-encoded; the shell decodes it.
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  };
}
