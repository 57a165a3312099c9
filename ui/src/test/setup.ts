import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// The find* queries and waitFor give up after 1 s by default; on a machine
// busy with builds a render can take longer than that without being wrong.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
});

// jsdom lays nothing out, so every element is 0 px high. A virtual list reads
// the height of its scroll area to decide how many rows to draw: give it one.
Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
  configurable: true,
  get(this: HTMLElement) {
    return this.hasAttribute('data-virtual-list') ? 768 : 0;
  },
});
