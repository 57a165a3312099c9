// The sections of the Settings page, in the order of its navigation list.
import {
  Bell,
  Ban,
  Brush,
  Eye,
  Info,
  KeyRound,
  Palette,
  RefreshCw,
  ScanSearch,
  ShieldCheck,
  SlidersHorizontal,
  Sparkles,
  UserCheck,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { useCallback } from 'react';
import { useSearchParams } from 'react-router';

export type SettingsSectionId =
  | 'general'
  | 'appearance'
  | 'ai'
  | 'privacy'
  | 'security'
  | 'vault'
  | 'notifications'
  | 'permissions'
  | 'scanning'
  | 'cleanup'
  | 'exclusions'
  | 'updates'
  | 'advanced'
  | 'about';

export type SettingsSection = { id: SettingsSectionId; label: string; icon: LucideIcon };

export const SettingsSections: readonly SettingsSection[] = [
  { id: 'general', label: 'General', icon: SlidersHorizontal },
  { id: 'appearance', label: 'Appearance', icon: Palette },
  { id: 'ai', label: 'AI', icon: Sparkles },
  { id: 'privacy', label: 'Privacy', icon: Eye },
  { id: 'security', label: 'Security', icon: ShieldCheck },
  { id: 'vault', label: 'Vault', icon: KeyRound },
  { id: 'notifications', label: 'Notifications', icon: Bell },
  { id: 'permissions', label: 'Permissions', icon: UserCheck },
  { id: 'scanning', label: 'Scanning', icon: ScanSearch },
  { id: 'cleanup', label: 'Cleanup', icon: Brush },
  { id: 'exclusions', label: 'Exclusions', icon: Ban },
  { id: 'updates', label: 'Updates', icon: RefreshCw },
  { id: 'advanced', label: 'Advanced', icon: Wrench },
  { id: 'about', label: 'About', icon: Info },
];

// A missing `section`, or one that names no section, opens General.
export function sectionFor(value: string | null): SettingsSection {
  return SettingsSections.find((section) => section.id === value) ?? (SettingsSections[0] as SettingsSection);
}

// Opens a section in place of the current one in the history, so Back
// leaves the page instead of stepping through sections.
export function useOpenSection(): (id: SettingsSectionId) => void {
  const [, setParams] = useSearchParams();
  return useCallback((id: SettingsSectionId) => setParams({ section: id }, { replace: true }), [setParams]);
}
