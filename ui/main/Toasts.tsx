import type { Toast } from './types';

// The toast stack. A toast with links keeps still while the pointer or the focus is on it
// (`hold`), and goes its usual time after they leave (`release`).
export function Toasts({ toasts, hold, release }: { toasts: Toast[]; hold?(id: number): void; release?(id: number): void }) {
  return (
    <div class="tw-toasts" role="status" aria-live="polite">
      {toasts.map((toast) => {
        const links = toast.links ?? [];
        if (links.length === 0)
          return (
            <div key={toast.id} class={`tw-toast tw-toast--${toast.kind}`}>
              {toast.text}
            </div>
          );
        return (
          <div
            key={toast.id}
            class={`tw-toast tw-toast--links tw-toast--${toast.kind}`}
            onMouseEnter={() => hold?.(toast.id)}
            onMouseLeave={() => release?.(toast.id)}
            onFocusIn={() => hold?.(toast.id)}
            onFocusOut={(event) => {
              if (!event.currentTarget.contains(event.relatedTarget as Node | null)) release?.(toast.id);
            }}
          >
            {toast.text}
            <ul class="tw-toast__links">
              {links.map((link, index) => (
                <li key={index}>
                  <button type="button" class="tw-link" title={link.title} aria-label={link.title} onClick={link.run}>
                    {link.label}
                  </button>
                </li>
              ))}
              {toast.after && <li class="tw-toast__after">{toast.after}</li>}
            </ul>
          </div>
        );
      })}
    </div>
  );
}
