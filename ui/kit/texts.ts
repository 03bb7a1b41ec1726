// Texts the kit components carry themselves, one table per component; a language without a
// table gets the English one.
export type KitTable<K extends string> = Record<string, Record<K, string>>;

export function kitTexts<K extends string>(table: KitTable<K>, lang: string): Record<K, string> {
  return table[lang] ?? table.en;
}

export const WIN_HEADER_TEXTS: KitTable<'minimize' | 'maximize' | 'restore' | 'close'> = {
  en: { minimize: 'Minimize', maximize: 'Maximize', restore: 'Restore', close: 'Close' },
  zh: { minimize: '最小化', maximize: '最大化', restore: '还原', close: '关闭' },
  de: { minimize: 'Minimieren', maximize: 'Maximieren', restore: 'Wiederherstellen', close: 'Schließen' },
  ja: { minimize: '最小化', maximize: '最大化', restore: '元に戻す', close: '閉じる' },
  es: { minimize: 'Minimizar', maximize: 'Maximizar', restore: 'Restaurar', close: 'Cerrar' },
};

export const GENERAL_TEXTS: KitTable<'theme' | 'language' | 'themeSystem' | 'themeLight' | 'themeDark'> = {
  en: { theme: 'Theme', language: 'Language', themeSystem: 'System', themeLight: 'Light', themeDark: 'Dark' },
  zh: { theme: '主题', language: '语言', themeSystem: '跟随系统', themeLight: '浅色', themeDark: '深色' },
  de: { theme: 'Erscheinungsbild', language: 'Sprache', themeSystem: 'System', themeLight: 'Hell', themeDark: 'Dunkel' },
  ja: { theme: 'テーマ', language: '言語', themeSystem: 'システムに従う', themeLight: 'ライト', themeDark: 'ダーク' },
  es: { theme: 'Tema', language: 'Idioma', themeSystem: 'Sistema', themeLight: 'Claro', themeDark: 'Oscuro' },
};
