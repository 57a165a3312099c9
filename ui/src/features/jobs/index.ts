export * from './store';
export * from './events';
export * from './use-job';
export { protectPath } from './protect-path';
export { useAutostart } from './use-autostart';
export * from './queries';
