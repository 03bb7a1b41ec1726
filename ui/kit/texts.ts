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

export const UPDATE_DIALOG_TEXTS: KitTable<
  'title' | 'later' | 'installNow' | 'downloading' | 'ready' | 'install' | 'error' | 'retry'
> = {
  en: {
    title: 'New version {version}',
    later: 'Later',
    installNow: 'Update now',
    downloading: 'Downloading update… {percent}%',
    ready: 'Update downloaded and ready to install.',
    install: 'Install and Restart',
    error: 'Update download failed.',
    retry: 'Retry',
  },
  zh: {
    title: '发现新版本 {version}',
    later: '稍后',
    installNow: '立即更新',
    downloading: '正在下载更新… {percent}%',
    ready: '更新已下载完成。',
    install: '立即安装并重启',
    error: '更新下载失败。',
    retry: '重试',
  },
  de: {
    title: 'Neue Version {version}',
    later: 'Später',
    installNow: 'Jetzt aktualisieren',
    downloading: 'Update wird geladen… {percent}%',
    ready: 'Update geladen und bereit zur Installation.',
    install: 'Installieren und neu starten',
    error: 'Update-Download fehlgeschlagen.',
    retry: 'Wiederholen',
  },
  ja: {
    title: '新しいバージョン {version}',
    later: '後で',
    installNow: '今すぐアップデート',
    downloading: 'アップデートをダウンロード中… {percent}%',
    ready: 'アップデートのダウンロードが完了しました。',
    install: 'インストールして再起動',
    error: 'アップデートのダウンロードに失敗しました。',
    retry: '再試行',
  },
  es: {
    title: 'Nueva versión {version}',
    later: 'Más tarde',
    installNow: 'Actualizar ahora',
    downloading: 'Descargando actualización… {percent}%',
    ready: 'Actualización descargada y lista para instalar.',
    install: 'Instalar y reiniciar',
    error: 'Error al descargar la actualización.',
    retry: 'Reintentar',
  },
};
