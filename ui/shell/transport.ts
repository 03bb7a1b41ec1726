// How a page reaches the backend. The desktop shell and the page-test host each supply one.

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  // Runs one command; resolves with its JSON result, rejects with its message text.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Delivers every backend event of this name to `handler` until the returned function runs.
  subscribe(event: string, handler: EventHandler): () => void;
  // The address under which the page loads a local file through the asset scheme.
  assetUrl(path: string): string;
}

// A backend event as both transports deliver it.
export interface EventMessage {
  event: string;
  payload: unknown;
}

// Local registry of event handlers shared by both transports.
export class EventHub {
  private handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => {
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) this.handlers.delete(event);
    };
  }

  dispatch(message: EventMessage): void {
    const set = this.handlers.get(message.event);
    if (!set) return;
    for (const handler of [...set]) handler(message.payload);
  }
}

// A rejected command reaches the page as its plain message text, whatever carried it.
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}
