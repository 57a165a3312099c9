// The UI store lives with the shared code, so the home page can read the
// assistant panel's flag too.
export * from '../lib/ui-store';
