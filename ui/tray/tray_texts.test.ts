import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { TRAY_TEXTS } from './tray_page';

describe('tray menu texts', () => {
  it('are the same as those of the menu the program exports', () => {
    const source = readFileSync(new URL('../../app/tray/tray_texts.cpp', import.meta.url), 'utf8');
    for (const [lang, texts] of Object.entries(TRAY_TEXTS)) {
      const row = source.match(new RegExp(`\\{"${lang}", \\{([^}]*)\\}\\}`))?.[1];
      expect(row, lang).toBeDefined();
      expect(JSON.parse(`[${row}]`), lang).toEqual([texts.pause, texts.resume, texts.prefs, texts.quit]);
    }
  });
});
