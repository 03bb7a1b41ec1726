import type { Toast } from './types';

export function Toasts({ toasts }: { toasts: Toast[] }) {
  return (
    <div class="tw-toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} class={`tw-toast tw-toast--${toast.kind}`}>
          {toast.text}
        </div>
      ))}
    </div>
  );
}
