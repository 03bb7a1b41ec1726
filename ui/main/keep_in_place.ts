// Keeps what is under the pointer where it is when something above it arrives or goes (a banner,
// a status that brings one): the content area scrolls by what the change moved it, so a click
// aimed at a button still lands on it. Without room to scroll, a spacer at the end of the content
// makes some; it goes when the view starts again at its top.
import { useEffect, useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';

interface Held {
  element: Element;
  top: number;
}

export interface KeepInPlace {
  // Call just before a change that may move the content: remembers what is under the pointer.
  hold(): void;
  // The view starts again at its top: the spacer goes.
  reset(): void;
}

// How far the content must scroll for `element`, which was at `before` and is at `after`, to be
// where it was, given how far it can scroll each way; and how much room must be made below.
export function compensation(before: number, after: number, scrollTop: number, roomBelow: number) {
  const moved = after - before;
  // Up, at most back to the top; down, as far as there is or can be made room.
  const scroll = moved < 0 ? Math.max(moved, -scrollTop) || 0 : moved;
  return { scroll, spacer: Math.max(0, scroll - roomBelow) };
}

export function useKeepInPlace(content: MutableRef<HTMLElement | null>, spacer: MutableRef<HTMLElement | null>): KeepInPlace {
  const pointer = useRef<{ x: number; y: number } | undefined>(undefined);
  const held = useRef<Held | undefined>(undefined);

  useEffect(() => {
    const area = content.current;
    if (!area) return;
    const move = (event: PointerEvent) => (pointer.current = { x: event.clientX, y: event.clientY });
    const leave = () => (pointer.current = undefined);
    area.addEventListener('pointermove', move);
    area.addEventListener('pointerdown', move);
    area.addEventListener('pointerleave', leave);
    return () => {
      area.removeEventListener('pointermove', move);
      area.removeEventListener('pointerdown', move);
      area.removeEventListener('pointerleave', leave);
    };
  }, []);

  // After every render, before it is painted.
  useLayoutEffect(() => {
    const was = held.current;
    held.current = undefined;
    const area = content.current;
    if (!was || !area || !was.element.isConnected) return;
    const roomBelow = area.scrollHeight - area.clientHeight - area.scrollTop;
    const { scroll, spacer: more } = compensation(was.top, was.element.getBoundingClientRect().top, area.scrollTop, roomBelow);
    if (scroll === 0) return;
    if (more > 0 && spacer.current) spacer.current.style.height = `${(parseFloat(spacer.current.style.height) || 0) + more}px`;
    area.scrollTop += scroll;
  });

  return {
    hold() {
      const area = content.current;
      const at = pointer.current;
      if (held.current || !area || !at) return;
      const element = area.ownerDocument.elementFromPoint(at.x, at.y);
      if (!element || !area.contains(element)) return;
      held.current = { element, top: element.getBoundingClientRect().top };
    },
    reset() {
      if (spacer.current) spacer.current.style.height = '';
    },
  };
}
