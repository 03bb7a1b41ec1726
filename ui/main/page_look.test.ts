import { describe, expect, it } from 'vitest';
import type { ThemeStore } from '../kit/theme';
import { createLangStore } from './i18n/lang_store';
import { DICTIONARIES } from './i18n';
import { reportLook, type PageLook } from './page_look';

// A theme store of fixed answers whose preference the test sets.
function fakeTheme(systemDark: boolean) {
  let pref: 'system' | 'light' | 'dark' = 'system';
  const listeners = new Set<() => void>();
  const store = {
    getPref: () => pref,
    isDark: () => (pref === 'system' ? systemDark : pref === 'dark'),
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next: typeof pref) {
      pref = next;
      for (const listener of [...listeners]) listener();
    },
  };
  return store;
}

describe('the page look reported to the program', () => {
  it('is sent at start and on every change, and an unchanged look is not sent again', () => {
    const theme = fakeTheme(true);
    const lang = createLangStore(DICTIONARIES, undefined);
    const sent: PageLook[] = [];
    const stop = reportLook(theme as unknown as ThemeStore, lang, (look) => {
      sent.push(look);
      return Promise.resolve();
    });
    theme.set('light');
    lang.setLang('de');
    lang.setLang('de');
    theme.set('light');
    theme.set('system');
    stop();
    theme.set('dark');
    expect(sent).toEqual([
      { theme: 'system', dark: true, lang: 'en' },
      { theme: 'light', dark: false, lang: 'en' },
      { theme: 'light', dark: false, lang: 'de' },
      { theme: 'system', dark: true, lang: 'de' },
    ]);
  });

  it('sends a look again after a refusal once something changes, never by itself', async () => {
    const theme = fakeTheme(false);
    const lang = createLangStore(DICTIONARIES, undefined);
    const sent: PageLook[] = [];
    let refuse = true;
    reportLook(theme as unknown as ThemeStore, lang, (look) => {
      sent.push(look);
      return refuse ? Promise.reject('refused') : Promise.resolve();
    });
    await Promise.resolve();
    expect(sent).toHaveLength(1);
    refuse = false;
    lang.setLang('en');
    expect(sent).toHaveLength(2);
    lang.setLang('en');
    expect(sent).toHaveLength(2);
  });
});
