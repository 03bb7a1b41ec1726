import { useState } from 'preact/hooks';
import { Button } from '../../kit';
import { assetUrl } from '../../shell/api';
import { translateBackendMessage } from '../i18n/backend_text';
import { Modal } from '../Modal';
import type { Page } from '../page';
import type { HistoryRow } from '../types';
import { fileName, kb, saving } from './history_format';

// One side of the comparison: the image through the asset scheme, or the missing-file text when
// there is no path, the file there is known to be another one, or the image does not load.
function Side({ label, path, missing = false, gone }: { label: string; path: string; missing?: boolean; gone: string }) {
  const [failed, setFailed] = useState(false);
  return (
    <figure class="tw-side">
      <figcaption class="tw-side__label">{label}</figcaption>
      {path === '' || missing || failed ? (
        <div class="tw-side__gone">{gone}</div>
      ) : (
        <img class="tw-side__img" src={assetUrl(path)} alt={path} onError={() => setFailed(true)} />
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
        <Side
          key={`a:${original}`}
          label={t('hist.before')}
          path={original}
          missing={row.original_gone === true}
          gone={t('hist.gone')}
        />
        {failed ? (
          // A failed file has no result: what stands in its place is why.
          <figure class="tw-side">
            <figcaption class="tw-side__label">{t('hist.after')}</figcaption>
            <div class="tw-side__reason">
              <strong>{t('hist.failReason')}</strong> {translateBackendMessage(row.error, page.lang)}
            </div>
          </figure>
        ) : (
          <Side key={`b:${row.result}`} label={t('hist.after')} path={row.result} gone={t('hist.gone')} />
        )}
      </div>
      <div class="tw-hint tw-compare__sizes">
        {failed ? kb(row.orig_bytes) : `${saving(row.orig_bytes, row.result_bytes)} · ${kb(row.orig_bytes)} → ${kb(row.result_bytes)}`}
      </div>
    </Modal>
  );
}
