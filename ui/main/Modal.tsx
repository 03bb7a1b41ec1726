import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

export interface ModalProps {
  label: string;
  onClose(): void;
  // The box takes the focus once this is true (the template box waits for its list).
  focusReady?: boolean;
  children?: ComponentChildren;
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab go round the box's own controls: the page under the mask is out of reach,
// as it is out of reach of the mouse.
function keepFocusInside(event: KeyboardEvent, box: HTMLElement | null) {
  if (event.key !== 'Tab' || !box) return;
  const controls = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
  if (controls.length === 0) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || active === box)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

// A box over a dimmed mask. Opening remembers where the focus was and moves it to the box on the
// next turn of the event loop; closing gives it back.
export function Modal({ label, onClose, focusReady = true, children }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const remembered = useRef<Element | null>(null);
  const focused = useRef(false);

  useLayoutEffect(() => {
    remembered.current = document.activeElement;
    return () => {
      const back = remembered.current as HTMLElement | null;
      remembered.current = null;
      if (back && back.isConnected && typeof back.focus === 'function') back.focus();
    };
  }, []);

  useEffect(() => {
    if (!focusReady || focused.current) return;
    focused.current = true;
    const timer = setTimeout(() => box.current?.focus({ preventScroll: true }), 0);
    return () => clearTimeout(timer);
  }, [focusReady]);

  return (
    <div
      class="tw-mask"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        class="tw-modal"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={(event) => keepFocusInside(event, box.current)}
      >
        {children}
      </div>
    </div>
  );
}
