import { useState } from 'preact/hooks';
import { GeneralPanel } from '../kit';
import type { ThemeStore } from '../kit/theme';
import { LANGS, langStore, NATIVE_NAMES } from './i18n';
import type { Page } from './page';

const LANGUAGES = LANGS.map((code) => [code, NATIVE_NAMES[code]] as const);

// The General section: theme and language. A language picked here is stored and wins at every
// later start.
export function SettingsView({ page, theme }: { page: Page; theme?: ThemeStore }) {
  const [pref, setPref] = useState(theme?.get());
  return (
    <div class="tw-card tw-settings">
      <h3 class="tw-card__title tw-settings__title">{page.t('set.navGeneral')}</h3>
      <GeneralPanel
        lang={page.lang}
        languages={LANGUAGES}
        theme={pref}
        onTheme={(next) => {
          theme?.set(next);
          setPref(next);
        }}
        onLang={(code) => langStore.setLang(code)}
      />
    </div>
  );
}
