// Test Connection: the button, its Cancel while a test runs, and the last failure beside them
// until the next test.
import { aiFailureText, FailureDetails } from '../AiFailure';
import type { Page } from '../page';
import type { SettingsState } from './settings_state';

export function TestConnection({ page, state }: { page: Page; state: SettingsState }) {
  const { t } = page;
  const failure = state.testFailure === undefined ? undefined : aiFailureText(state.testFailure, page);
  return (
    <div class="tw-settings__test">
      <button type="button" class="ovk-btn ovk-btn--secondary" disabled={state.testing} onClick={state.testConnection}>
        {state.testing ? t('set.testing') : t('set.test')}
      </button>
      {state.testing && (
        <button type="button" class="ovk-btn ovk-btn--ghost" onClick={state.cancelTest}>
          {t('form.cancel')}
        </button>
      )}
      {failure && (
        <div class="tw-settings__error tw-settings__test-error" role="alert">
          {t('set.testFail', { err: failure.text })}
          <FailureDetails page={page} details={failure.details} />
        </div>
      )}
    </div>
  );
}
