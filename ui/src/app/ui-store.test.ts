import { beforeEach, describe, expect, it } from 'vitest';
import { UI_STORE_KEY, useUiStore } from './ui-store';

const defaults = { sidebarCollapsed: false, commandPaletteOpen: false, assistantPanelOpen: true };

describe('UI store', () => {
  beforeEach(() => {
    localStorage.clear();
    useUiStore.setState(defaults);
  });

  it('writes only the two persisted fields, with version 0, after every change', () => {
    useUiStore.getState().toggleSidebar();
    useUiStore.getState().setCommandPalette(true);
    useUiStore.getState().setAssistantPanel(false);
    expect(JSON.parse(localStorage.getItem(UI_STORE_KEY) ?? 'null')).toEqual({
      state: { sidebarCollapsed: true, assistantPanelOpen: false },
      version: 0,
    });
    expect(useUiStore.getState().commandPaletteOpen).toBe(true);
  });

  it('reads the persisted fields back and never the palette state', async () => {
    localStorage.setItem(
      UI_STORE_KEY,
      JSON.stringify({ state: { sidebarCollapsed: true, assistantPanelOpen: false, commandPaletteOpen: true }, version: 0 }),
    );
    await useUiStore.persist.rehydrate();
    expect(useUiStore.getState()).toMatchObject({ ...defaults, sidebarCollapsed: true, assistantPanelOpen: false });
  });

  it.each([
    ['not JSON', '{state:'],
    ['wrong field types', JSON.stringify({ state: { sidebarCollapsed: 'yes', assistantPanelOpen: 0 }, version: 0 })],
    ['no state', JSON.stringify({ version: 0 })],
    ['a bare value', '42'],
  ])('keeps the defaults when the stored value is %s', async (_, stored) => {
    localStorage.setItem(UI_STORE_KEY, stored);
    await useUiStore.persist.rehydrate();
    expect(useUiStore.getState()).toMatchObject(defaults);
  });
});
