import { defineConfig } from 'vitest/config';

// Every module of the UI kit and the page API, and Preact itself, goes into the one chunk both
// pages share, so each page's own script stays small.
function sharedChunk(id: string): string | undefined {
  if (/[\\/]node_modules[\\/]preact[\\/]/.test(id)) return 'tokens';
  if (/[\\/]ui[\\/](kit|shell)[\\/]/.test(id)) return 'tokens';
  return undefined;
}

export default defineConfig({
  // The program serves the pages from its own origin, never from a sub-folder.
  base: '/',
  // No public folder: everything served is built, and the program embeds exactly that.
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    target: 'es2020',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { main: 'index.html', trayMenu: 'tray_menu.html' },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks: sharedChunk,
      },
    },
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
    environment: 'node',
  },
});
