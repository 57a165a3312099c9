// The key labels live with the shared code, so pages can name shortcuts too.
export * from '../lib/keys';
