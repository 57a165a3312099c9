// Settings: the user's preferences in sections chosen from a list at the
// left. The section lives in the address, so a link can open one directly.
import type { ComponentType } from 'react';
import { useSearchParams } from 'react-router';
import { ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { cx } from '../../components/ui/tone';
import { AiSection, PrivacySection, SecuritySection, VaultSection } from './ai-sections';
import type { RecordSectionProps } from './blocks';
import { SettingsSections, sectionFor, useOpenSection, type SettingsSection, type SettingsSectionId } from './sections';
import { useSettings } from './use-settings';

type SectionView =
  | { needsRecord: true; component: ComponentType<RecordSectionProps> }
  | { needsRecord: false; component: ComponentType };

const sectionViews: Partial<Record<SettingsSectionId, SectionView>> = {
  ai: { needsRecord: true, component: AiSection },
  privacy: { needsRecord: true, component: PrivacySection },
  security: { needsRecord: true, component: SecuritySection },
  vault: { needsRecord: true, component: VaultSection },
};

export function SettingsPage() {
  const [params] = useSearchParams();
  const current = sectionFor(params.get('section'));
  const open = useOpenSection();
  return (
    <div className="mx-auto flex w-full max-w-[1100px] items-start gap-8 px-8 py-7">
      <SectionNavigation current={current} onOpen={open} />
      <div key={current.id} className="min-w-0 flex-1 animate-fade-in">
        <SectionContent section={current} />
      </div>
    </div>
  );
}

function SectionNavigation({ current, onOpen }: { current: SettingsSection; onOpen: (id: SettingsSectionId) => void }) {
  return (
    <nav aria-label="Settings sections" className="sticky top-7 w-[196px] shrink-0">
      <h1 className="mb-3 px-2 text-[22px] font-semibold tracking-[-0.01em]">Settings</h1>
      <ul className="flex flex-col gap-0.5">
        {SettingsSections.map((section) => {
          const Icon = section.icon;
          const selected = section.id === current.id;
          return (
            <li key={section.id}>
              <button
                type="button"
                aria-current={selected ? 'page' : undefined}
                onClick={() => onOpen(section.id)}
                className={cx(
                  'flex h-8 w-full items-center gap-2.5 rounded-[7px] px-2 text-left text-[13px] outline-none focus-visible:ring-2 focus-visible:ring-accent/40',
                  selected ? 'bg-accent-soft font-medium text-accent' : 'text-text-2 hover:bg-surface-hover hover:text-text',
                )}
              >
                <Icon aria-hidden className="size-4" />
                {section.label}
              </button>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}

function SectionContent({ section }: { section: SettingsSection }) {
  const view = sectionViews[section.id];
  if (view === undefined) return null;
  if (!view.needsRecord) {
    const Plain = view.component;
    return <Plain />;
  }
  return <RecordSection component={view.component} />;
}

// A section that edits the settings record waits for it.
function RecordSection({ component: Section }: { component: ComponentType<RecordSectionProps> }) {
  const { settings, update, isPending, isError, error, refetch } = useSettings();
  if (settings !== undefined) return <Section settings={settings} update={update} />;
  if (isPending && !isError) return <LoadingSettings />;
  return <ErrorState error={error} onRetry={() => void refetch()} />;
}

function LoadingSettings() {
  return (
    <div role="status" aria-label="Loading settings" className="flex flex-col gap-3">
      <Skeleton className="h-7 w-40" />
      <Skeleton className="h-24 w-full" />
      <Skeleton className="h-24 w-full" />
    </div>
  );
}
