// Builds the test-only pages into test-artifacts/, apart from dist/. They
// import the edition module, so the build names an edition like the app's does.
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  base: './',
  plugins: [react(), tailwindcss()],
  define: { __VELMOR_EDITION__: JSON.stringify('focused') },
  logLevel: 'warn',
  build: {
    outDir: `${here}../test-artifacts/kit-dist`,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: [`${here}kit.html`, `${here}palette.html`] },
  },
});
