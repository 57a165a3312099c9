// Builds the test-only kit page into test-artifacts/, apart from dist/.
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  base: './',
  plugins: [react(), tailwindcss()],
  logLevel: 'warn',
  build: {
    outDir: `${here}../test-artifacts/kit-dist`,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: `${here}kit.html` },
  },
});
