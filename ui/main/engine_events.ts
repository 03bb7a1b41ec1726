// The shell tells every page of each change of the engine state, wherever it was made: this
// page, another window or the tray menu.
import { useEffect, useRef } from 'preact/hooks';
import { listen } from '../shell/api';
import { listenWhileMounted } from './listener';

export const ENGINE_STATE_EVENT = 'engine-state';

export interface EngineChange {
  // Whether this program runs an engine now.
  running: boolean;
  paused: boolean;
}

export function isEngineChange(value: unknown): value is EngineChange {
  if (typeof value !== 'object' || value === null) return false;
  const change = value as Record<string, unknown>;
  return typeof change.running === 'boolean' && typeof change.paused === 'boolean';
}

// Calls the newest `onChange` for each change, for as long as the component lives.
export function useEngineEvents(onChange: (change: EngineChange) => void): void {
  const handler = useRef(onChange);
  handler.current = onChange;
  useEffect(
    () =>
      listenWhileMounted((alive) =>
        listen<unknown>(ENGINE_STATE_EVENT, (payload) => {
          if (alive() && isEngineChange(payload)) handler.current(payload);
        }),
      ),
    [],
  );
}
