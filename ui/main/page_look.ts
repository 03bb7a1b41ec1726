// Tells the desktop program how the page looks: its theme preference, whether that came out
// dark, and its language. The program paints its windows in that look before a page draws at the
// next start, and the tray menu takes it on at once.
import type { ThemeStore } from '../kit/theme';
import type { LangStore } from './i18n/lang_store';

export interface PageLook {
  theme: string;
  dark: boolean;
  lang: string;
}

// Sends the look now and whenever it changes; an unchanged look is not sent again. Returns the
// function that stops.
export function reportLook(theme: ThemeStore, lang: LangStore, send: (look: PageLook) => Promise<unknown>): () => void {
  let sent = '';
  const tell = () => {
    const look: PageLook = { theme: theme.getPref(), dark: theme.isDark(), lang: lang.getLang() };
    const key = JSON.stringify(look);
    if (key === sent) return;
    sent = key;
    // Not retried: the next change sends the look again.
    send(look).catch(() => {
      if (sent === key) sent = '';
    });
  };
  tell();
  const stopTheme = theme.subscribe(tell);
  const stopLang = lang.subscribe(tell);
  return () => {
    stopTheme();
    stopLang();
  };
}
