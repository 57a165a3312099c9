import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The desktop shell embeds dist/ in release builds; a development build loads
// the page from this server instead (port 1420, path "/"). VELMOR_EDITION=full
// builds the full edition; the product is built as the focused one.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: { __VELMOR_EDITION__: JSON.stringify(process.env.VELMOR_EDITION ?? 'focused') },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: 'localhost' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Non-ASCII characters written as escapes: WebKit keeps a script that
    // holds a single character above U+00FF (a dash, an ellipsis) as 16-bit
    // text, twice the size of its 8-bit form, for as long as the page lives.
    rolldownOptions: { output: { charset: 'ascii' } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Up to eight engineers build and test on one machine at once: user-event
    // tests of whole dialogs take several seconds when it is busy.
    testTimeout: 20_000,
  },
});
