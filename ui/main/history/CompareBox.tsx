import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button } from '../../kit';
import { assetUrl } from '../../shell/api';
import { translateBackendMessage } from '../i18n/backend_text';
import { Modal } from '../Modal';
import type { Page } from '../page';
import type { HistoryRow } from '../types';
import { fileName, kb, sizeChange, sizeChangeText } from './history_format';

// A picture drawn smaller than this, across or down, is as good as not there: its size is said.
export const SEEN_PX = 8;

type Shown = 'loading' | 'shown' | 'failed';

// One side of the comparison: the image through the asset scheme, or the missing-file text when
// there is no path, the file there is known to be another one, or the image does not load. A
// large picture takes seconds to arrive: until it has, the side says that it loads; once drawn,
// a picture too thin or too small to see says its size instead of leaving an empty frame.
function Side({ page, label, path, missing = false }: { page: Page; label: string; path: string; missing?: boolean }) {
  const [shown, setShown] = useState<Shown>('loading');
  const [tiny, setTiny] = useState<{ w: number; h: number } | undefined>(undefined);
  const image = useRef<HTMLImageElement>(null);
  useLayoutEffect(() => {
    const img = image.current;
    if (shown !== 'shown' || !img) return;
    const drawn = img.getBoundingClientRect();
    if (drawn.width < SEEN_PX || drawn.height < SEEN_PX) setTiny({ w: img.naturalWidth, h: img.naturalHeight });
  }, [shown]);
  const gone = path === '' || missing || shown === 'failed';
  return (
    <figure class="tw-side">
      <figcaption class="tw-side__label">{label}</figcaption>
      {gone ? (
        <div class="tw-side__gone">{page.t('hist.gone')}</div>
      ) : (
        <div class="tw-side__frame" aria-busy={shown === 'loading' ? 'true' : 'false'}>
          {shown === 'loading' && (
            <div class="tw-side__loading" role="status">
              <span class="tw-spinner" aria-hidden="true" />
              {page.t('hist.loading')}
            </div>
          )}
          <img
            ref={image}
            class={shown === 'loading' ? 'tw-side__img tw-side__img--loading' : 'tw-side__img'}
            src={assetUrl(path)}
            alt={path}
            onLoad={() => setShown('shown')}
            onError={() => setShown('failed')}
          />
          {tiny && <div class="tw-side__note">{page.t('hist.tooSmall', tiny)}</div>}
        </div>
      )}
      {path !== '' && <div class="tw-side__path">{path}</div>}
    </figure>
  );
}

export function CompareBox({ page, row, onClose }: { page: Page; row: HistoryRow; onClose(): void }) {
  const { t } = page;
  const title = t('hist.preview');
  // The engine moves the original away from its source path (a failed one into quarantine);
  // the backend says where to.
  const original = row.original ?? row.src;
  const failed = row.status === 'fail';
  return (
    <Modal label={title} onClose={onClose}>
      <div class="tw-compare__head">
        <h2 class="tw-modal__title">{title}</h2>
        <span class="tw-compare__file" title={row.src}>
          {row.task} · {fileName(row.src)}
        </span>
        <Button small onClick={onClose}>
          {t('hist.close')}
        </Button>
      </div>
      <div class="tw-compare__grid">
        <Side key={`a:${original}`} page={page} label={t('hist.before')} path={original} missing={row.original_gone === true} />
        {failed ? (
          // A failed file has no result: what stands in its place is why.
          <figure class="tw-side">
            <figcaption class="tw-side__label">{t('hist.after')}</figcaption>
            <div class="tw-side__reason">
              <strong>{t('hist.failReason')}</strong> {translateBackendMessage(row.error, page.lang)}
            </div>
          </figure>
        ) : (
          <Side key={`b:${row.result}`} page={page} label={t('hist.after')} path={row.result} />
        )}
      </div>
      <div class="tw-hint tw-compare__sizes">
        {failed
          ? kb(row.orig_bytes)
          : `${sizeChangeText(sizeChange(row.orig_bytes, row.result_bytes), t)} · ${kb(row.orig_bytes)} → ${kb(row.result_bytes)}`}
      </div>
    </Modal>
  );
}
