import type { JSX } from 'preact';
import { useRef } from 'preact/hooks';
import { AboutPanel, GeneralPanel, type CheckAnswer } from '../../kit';
import type { ThemePref } from '../../kit/theme';
import { opener } from '../../shell/api';
import { LANGS, langStore, NATIVE_NAMES } from '../i18n';
import type { Page } from '../page';
import { APP_LINKS, REPORT_SUBJECT } from './app_links';
import { SessionSwitches } from './SessionSwitches';
import type { AiField, SettingsSection, SettingsState } from './settings_state';
import { TestConnection } from './TestConnection';

const LANGUAGES = LANGS.map((code) => [code, NATIVE_NAMES[code]] as const);
const SECTIONS: Array<[SettingsSection, string]> = [
  ['general', 'set.navGeneral'],
  ['ai', 'set.navAi'],
  ['diag', 'set.navDiag'],
  ['about', 'set.navAbout'],
];
// The public OpenAI v1 base, which is also the stored default.
const API_BASE_PLACEHOLDER = 'https://api.openai.com/v1';

export interface SettingsViewProps {
  page: Page;
  state: SettingsState;
  theme: ThemePref;
  onTheme(pref: ThemePref): void;
  checkUpdates(): Promise<CheckAnswer>;
}

export function SettingsView({ page, state, theme, onTheme, checkUpdates }: SettingsViewProps) {
  const root = useRef<HTMLDivElement>(null);
  const t = page.t;

  const choose = (next: SettingsSection) => {
    state.setSection(next);
    const scroller = root.current?.closest('.tw-content');
    if (scroller) scroller.scrollTop = 0;
  };

  const text = (field: AiField, label: string, type: 'text' | 'password', placeholder: string) => (
    <label class="tw-settings__row">
      <span>{t(label)}</span>
      <input
        type={type}
        name={field}
        value={field === 'api_key' ? state.keyShown : state.form[field]}
        placeholder={placeholder}
        autoComplete="off"
        spellcheck={false}
        disabled={state.loading}
        onInput={(event: JSX.TargetedEvent<HTMLInputElement>) => state.edit(field, event.currentTarget.value)}
        onBlur={() => state.save(field)}
      />
    </label>
  );

  let body;
  if (state.section === 'general') {
    body = (
      <>
        <h2 class="tw-settings__title">{t('set.navGeneral')}</h2>
        <GeneralPanel
          lang={page.lang}
          languages={LANGUAGES}
          theme={theme}
          onTheme={onTheme}
          onLang={(code) => langStore.setLang(code)}
        />
        <SessionSwitches page={page} />
      </>
    );
  } else if (state.section === 'ai') {
    body = (
      <>
        <h2 class="tw-settings__title">{t('set.title')}</h2>
        <div class="tw-settings__form" aria-busy={state.loading ? 'true' : 'false'}>
          <label class="tw-settings__row">
            <span>{t('set.protocol')}</span>
            <select
              name="api_protocol"
              disabled={state.loading}
              value={state.form.api_protocol === 'anthropic' ? 'anthropic' : 'openai'}
              onChange={(event: JSX.TargetedEvent<HTMLSelectElement>) => state.save('api_protocol', event.currentTarget.value)}
            >
              <option value="openai">{t('set.protocolOpenai')}</option>
              <option value="anthropic">{t('set.protocolAnthropic')}</option>
            </select>
          </label>
          {text('api_base', 'set.apiBase', 'text', API_BASE_PLACEHOLDER)}
          {text('api_key', 'set.apiKey', 'password', state.keyPlace.status === 'locked' ? t('set.keyLocked') : 'sk-…')}
          {text('model', 'set.model', 'text', 'gpt-4o-mini')}
        </div>
        {state.saving ? (
          <p class="tw-settings__saving" role="status">
            {t('set.saving')}
          </p>
        ) : (
          state.noteShown && <p class="tw-settings__saved">{t('set.autoSaved')}</p>
        )}
        {state.errorLine !== '' && <p class="tw-settings__error">{state.errorLine}</p>}
        <p class="tw-hint tw-settings__keyplace">{t(`set.keyPlace.${state.keyPlace.status}`, { file: state.keyPlace.file })}</p>
        <p class="tw-hint">{t('set.keyHint')}</p>
        <TestConnection page={page} state={state} />
      </>
    );
  } else if (state.section === 'diag') {
    body = (
      <>
        <h2 class="tw-settings__title">{t('set.navDiag')}</h2>
        <div class="tw-toolbar">
          <span class="tw-hint">{t('logs.tail')}</span>
          <button type="button" class="ovk-btn ovk-btn--secondary ovk-btn--sm" onClick={() => state.loadLogs()}>
            {t('logs.refresh')}
          </button>
          <button type="button" class="ovk-btn ovk-btn--secondary ovk-btn--sm" onClick={() => state.openLogDir()}>
            {t('logs.openFolder')}
          </button>
        </div>
        <pre class="tw-settings__log">{state.logLines.length === 0 ? t('logs.empty') : state.logLines.join('\n')}</pre>
      </>
    );
  } else {
    body = (
      <AboutPanel
        labels={{
          appName: t('set.appName'),
          version: t('set.version'),
          checkNow: t('upd.checkNow'),
          checking: t('upd.checking'),
          terms: t('about.terms'),
          privacy: t('about.privacy'),
          contact: t('about.contact'),
          report: t('about.report'),
          hint: state.packaged ? t('set.aboutHintPackaged') : t('set.aboutHint'),
          noMail: t('about.noMail'),
          copy: t('about.copy'),
          copied: t('about.copied'),
        }}
        appName="Tidewell"
        version={state.version}
        checking={state.checking}
        updatesOff={state.packaged}
        links={APP_LINKS}
        reportSubject={REPORT_SUBJECT}
        onUpdateCheck={() => state.checkForUpdates(checkUpdates)}
        onOpenUrl={(url) => opener.openUrl(url)}
      />
    );
  }

  return (
    <div ref={root} class="tw-settings">
      <nav class="tw-settings__nav" aria-label={t('nav.settings')}>
        {SECTIONS.map(([id, key]) => (
          <button
            key={id}
            type="button"
            class={state.section === id ? 'tw-settings__navitem tw-settings__navitem--active' : 'tw-settings__navitem'}
            aria-current={state.section === id ? 'page' : undefined}
            onClick={() => choose(id)}
          >
            {t(key)}
          </button>
        ))}
      </nav>
      <section class="tw-card tw-settings__body">{body}</section>
    </div>
  );
}
