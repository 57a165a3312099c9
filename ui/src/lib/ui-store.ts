// Small UI state shared by the shell and the home page. Two fields survive a
// reload: they are kept in local storage under "velmor-ui" as
// {"state":{"sidebarCollapsed":…,"assistantPanelOpen":…},"version":0}.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export const UI_STORE_KEY = 'velmor-ui';

interface UiState {
  sidebarCollapsed: boolean;
  commandPaletteOpen: boolean;
  assistantPanelOpen: boolean;
  toggleSidebar(): void;
  setCommandPalette(open: boolean): void;
  setAssistantPanel(open: boolean): void;
}

type PersistedUiState = Pick<UiState, 'sidebarCollapsed' | 'assistantPanelOpen'>;

// A stored value of the wrong shape leaves the defaults in place.
function readPersisted(stored: unknown, current: UiState): UiState {
  if (typeof stored !== 'object' || stored === null) return current;
  const { sidebarCollapsed, assistantPanelOpen } = stored as Record<string, unknown>;
  return {
    ...current,
    ...(typeof sidebarCollapsed === 'boolean' ? { sidebarCollapsed } : {}),
    ...(typeof assistantPanelOpen === 'boolean' ? { assistantPanelOpen } : {}),
  };
}

export const useUiStore = create<UiState>()(
  persist(
    (set) => ({
      sidebarCollapsed: false,
      commandPaletteOpen: false,
      assistantPanelOpen: true,
      toggleSidebar: () => set((state) => ({ sidebarCollapsed: !state.sidebarCollapsed })),
      setCommandPalette: (open) => set({ commandPaletteOpen: open }),
      setAssistantPanel: (open) => set({ assistantPanelOpen: open }),
    }),
    {
      name: UI_STORE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state): PersistedUiState => ({
        sidebarCollapsed: state.sidebarCollapsed,
        assistantPanelOpen: state.assistantPanelOpen,
      }),
      merge: (stored, current) => readPersisted(stored, current),
    },
  ),
);
