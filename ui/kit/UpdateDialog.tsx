// The offer of a new version and the download's progress, as a modal dialog of the web view.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Button, cls } from './index';
import { kitTexts, UPDATE_DIALOG_TEXTS } from './texts';
import type { UpdateSnapshot } from './update_controller';

export interface UpdateDialogProps {
  snapshot: UpdateSnapshot;
  lang: string;
  onAccept(): void;
  onDismiss(): void;
  onRetry(): void;
  onInstall(): void;
}

export function UpdateDialog({ snapshot, lang, onAccept, onDismiss, onRetry, onInstall }: UpdateDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const texts = kitTexts(UPDATE_DIALOG_TEXTS, lang);
  const { phase, percent } = snapshot;
  const open = phase !== 'idle';
  const openRef = useRef(open);
  openRef.current = open;

  // Shown and closed in the same commit as the snapshot that asks for it.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    } else if (!open && dialog.open) {
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    }
  }, [open]);

  // Escape is Later where Later is offered, and nothing while the update is under way.
  const onCancel = (event: Event) => {
    event.preventDefault();
    if (phase === 'offered' || phase === 'error') onDismiss();
  };

  // The browser may close a modal dialog on a repeated Escape without asking; while an update is
  // under way or ready it stays.
  const onClose = () => {
    const dialog = ref.current;
    if (openRef.current && dialog && !dialog.open && typeof dialog.showModal === 'function') dialog.showModal();
  };

  const title = texts.title.replace('{version}', snapshot.version ?? '');
  let status: string | undefined;
  if (phase === 'downloading') status = texts.downloading.replace('{percent}', String(percent));
  else if (phase === 'ready') status = texts.ready;
  else if (phase === 'error') status = texts.error;

  return (
    <dialog ref={ref} class={cls('dialog', 'update')} onCancel={onCancel} onClose={onClose} aria-label={open ? title : undefined}>
      {open && (
        <>
          <h2 class={cls('dialog__title')}>{title}</h2>
          {phase === 'offered' && snapshot.notes !== '' && <p class={cls('update__notes')}>{snapshot.notes}</p>}
          {(phase === 'downloading' || phase === 'ready') && (
            <div
              class={cls('update__track')}
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
            >
              <div class={cls('update__fill')} style={{ width: `${percent}%` }} />
            </div>
          )}
          <p class={cls('update__status', phase === 'error' && 'update__status--error')} role="status" aria-live="polite">
            {status}
          </p>
          {phase !== 'downloading' && (
            <div class={cls('dialog__actions')}>
              {phase === 'offered' && (
                <>
                  <Button kind="ghost" onClick={onDismiss}>
                    {texts.later}
                  </Button>
                  <Button kind="primary" onClick={onAccept}>
                    {texts.installNow}
                  </Button>
                </>
              )}
              {phase === 'error' && (
                <>
                  <Button kind="ghost" onClick={onDismiss}>
                    {texts.later}
                  </Button>
                  <Button kind="primary" onClick={onRetry}>
                    {texts.retry}
                  </Button>
                </>
              )}
              {phase === 'ready' && (
                <Button kind="primary" onClick={onInstall}>
                  {texts.install}
                </Button>
              )}
            </div>
          )}
        </>
      )}
    </dialog>
  );
}
