// The AI step: what Velmor AI may see, saved as soon as a card is chosen,
// and how it is reached unless the mode keeps it off.
import { Card } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { AiAccessSection } from '../assistant/ai-access-section';
import { PrivacyModeChooser } from '../settings/privacy-modes';
import { useSettings } from '../settings/use-settings';

// busy: an exit is on its way; a write sent now could carry the settings
// from before onboarding was completed.
export function AiStep({ busy }: { busy: boolean }) {
  const { settings, error, update } = useSettings();
  if (settings === undefined) {
    if (error !== null) return <InlineError error={error} />;
    return <Skeleton className="h-40 w-full" />;
  }
  return (
    <div className="flex flex-col gap-4">
      <PrivacyModeChooser
        value={settings.privacyMode}
        disabled={busy}
        onChange={(privacyMode) => void update((current) => ({ ...current, privacyMode }))}
      />
      {settings.privacyMode !== 'offline_only' && (
        <Card className="p-4">
          <AiAccessSection compact />
        </Card>
      )}
    </div>
  );
}
