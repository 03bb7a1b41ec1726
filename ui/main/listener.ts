// Event listeners are registered asynchronously, so a component can go before its listener is
// in place; the listener must then be released once it arrives, never kept.
type Unlisten = () => Promise<void>;

// Starts `start` and returns the clean-up for an effect. `alive` turns false at clean-up, so
// callbacks that land afterwards can tell.
export function listenWhileMounted(start: (alive: () => boolean) => Promise<Unlisten>): () => void {
  let gone = false;
  let release: Unlisten | undefined;
  start(() => !gone).then(
    (unlisten) => {
      if (gone) unlisten().catch(() => undefined);
      else release = unlisten;
    },
    () => undefined,
  );
  return () => {
    gone = true;
    const held = release;
    release = undefined;
    held?.().catch(() => undefined);
  };
}
