// The script editor inside a task's card, with the AI panel below it.
import { Button } from '../../kit';
import { FailureDetails } from '../AiFailure';
import { translateDryRunLine } from '../i18n/backend_text';
import type { Page } from '../page';
import { editorErrorText, type EditorError, type EditorState } from './editor_state';
import './editor.css';

// An error line, drawn in the page's language of the moment.
function ErrorLine({ page, error }: { page: Page; error?: EditorError }) {
  if (!error) return null;
  const { text, details } = editorErrorText(error, page);
  return (
    <div class={error.place === 'panel' ? 'tw-editor__error tw-ai__error' : 'tw-editor__error'} role="alert">
      {text}
      <FailureDetails page={page} details={details} />
    </div>
  );
}

function AiPanel({ page, editor }: { page: Page; editor: EditorState }) {
  const { t } = page;
  const hasPreview = editor.preview !== undefined;
  return (
    <div class="tw-ai">
      <div class="tw-ai__label">
        {t('ai.needTitle')} <span class="tw-ai__label-hint">{t('ai.needHint')}</span>
      </div>
      <textarea
        class="tw-code"
        rows={3}
        aria-label={t('ai.needTitle')}
        placeholder={t('ai.needPh')}
        value={editor.request}
        onInput={(event) => editor.setRequest(event.currentTarget.value)}
      />
      <div class="tw-editor__row">
        <Button
          kind={hasPreview ? 'secondary' : 'primary'}
          disabled={editor.generating || editor.request.trim() === ''}
          onClick={editor.generate}
        >
          {editor.generating ? t('ai.generating') : t('ai.generate')}
        </Button>
        {editor.generating && (
          <Button kind="ghost" onClick={editor.cancelGenerate}>
            {t('form.cancel')}
          </Button>
        )}
        <span class="tw-hint tw-editor__hint">{t('ai.previewHint')}</span>
      </div>
      {!hasPreview && <ErrorLine page={page} error={editor.panelError} />}
      {hasPreview && (
        <>
          <div class="tw-ai__label">{t('ai.previewTitle')}</div>
          <textarea
            class="tw-code tw-ai__preview"
            rows={14}
            spellcheck={false}
            aria-label={t('ai.previewTitle')}
            value={editor.preview}
            onInput={(event) => editor.setPreview(event.currentTarget.value)}
          />
          <div class="tw-editor__row">
            <Button disabled={editor.dryRunning} onClick={editor.dryRun}>
              {editor.dryRunning ? t('ai.dryRunning') : t('ai.dryRun')}
            </Button>
            <Button kind="primary" onClick={editor.apply}>
              {t('ai.apply')}
            </Button>
            <Button kind="ghost" onClick={editor.discard}>
              {t('ai.discard')}
            </Button>
            <span class="tw-hint tw-editor__hint">{t('ai.dryHint')}</span>
          </div>
          <ErrorLine page={page} error={editor.panelError} />
        </>
      )}
      {editor.dryLines.length > 0 && (
        <>
          <div class="tw-ai__label">{t('ai.dryTitle')}</div>
          <ul class="tw-ai__dry">
            {editor.dryLines.map((line, index) => (
              <li key={index}>{translateDryRunLine(line, page.lang)}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export function ScriptEditor({ page, editor }: { page: Page; editor: EditorState }) {
  const { t } = page;
  return (
    <div class="tw-editor">
      <textarea
        class="tw-code tw-editor__text"
        rows={20}
        spellcheck={false}
        aria-label={editor.task}
        value={editor.text}
        onInput={(event) => editor.setText(event.currentTarget.value)}
      />
      <ErrorLine page={page} error={editor.editorError} />
      {!editor.panelOpen && <ErrorLine page={page} error={editor.panelError} />}
      <div class="tw-editor__row">
        <Button kind={editor.panelOpen ? 'secondary' : 'primary'} onClick={editor.validate}>
          {t('editor.validate')}
        </Button>
        <Button onClick={editor.copyPrompt}>{t('editor.copyPrompt')}</Button>
        <Button active={editor.panelOpen} aria-pressed={editor.panelOpen} onClick={editor.togglePanel}>
          {t('editor.aiBtn')}
        </Button>
        <span class="tw-hint tw-editor__hint">{t('editor.hint')}</span>
        <Button kind="ghost" onClick={editor.close}>
          {t('editor.close')}
        </Button>
      </div>
      {editor.panelOpen && <AiPanel page={page} editor={editor} />}
    </div>
  );
}
