// The AI step: what Velmor AI may see, saved as soon as a card is chosen.
import type { PrivacyMode } from '../../api/app';
import { RadioCardGroup } from '../../components/ui/choice';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { PrivacyModes } from '../privacy/privacy-model';
import { useSettings } from '../settings/use-settings';

const options = PrivacyModes.map((mode) => ({ value: mode.id, title: mode.label, description: mode.description }));

export function AiStep({ busy }: { busy: boolean }) {
  const { settings, error, update } = useSettings();
  if (settings === undefined) {
    if (error !== null) return <InlineError error={error} />;
    return <Skeleton className="h-32 w-full" />;
  }
  const choose = (privacyMode: PrivacyMode) => {
    if (!busy) void update((current) => ({ ...current, privacyMode }));
  };
  return <RadioCardGroup label="Privacy mode" value={settings.privacyMode} onChange={choose} options={options} />;
}
