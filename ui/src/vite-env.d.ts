/// <reference types="vite/client" />

// The edition compiled into the bundle ("full" or "focused"); see lib/edition.ts.
declare const __VELMOR_EDITION__: string;
