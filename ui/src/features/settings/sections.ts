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

export type SettingsSection = { id: SettingsSectionId; label: string; icon: LucideIcon; needsRecord: boolean };

export const SettingsSections: readonly SettingsSection[] = [
  { id: 'general', label: 'General', icon: SlidersHorizontal, needsRecord: true },
  { id: 'appearance', label: 'Appearance', icon: Palette, needsRecord: true },
  { id: 'ai', label: 'AI', icon: Sparkles, needsRecord: true },
  { id: 'privacy', label: 'Privacy', icon: Eye, needsRecord: true },
  { id: 'security', label: 'Security', icon: ShieldCheck, needsRecord: true },
  { id: 'vault', label: 'Vault', icon: KeyRound, needsRecord: true },
  { id: 'notifications', label: 'Notifications', icon: Bell, needsRecord: true },
  { id: 'permissions', label: 'Permissions', icon: UserCheck, needsRecord: false },
  { id: 'scanning', label: 'Scanning', icon: ScanSearch, needsRecord: true },
  { id: 'cleanup', label: 'Cleanup', icon: Brush, needsRecord: true },
  { id: 'exclusions', label: 'Exclusions', icon: Ban, needsRecord: false },
  { id: 'updates', label: 'Updates', icon: RefreshCw, needsRecord: false },
  { id: 'advanced', label: 'Advanced', icon: Wrench, needsRecord: false },
  { id: 'about', label: 'About', icon: Info, needsRecord: false },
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
