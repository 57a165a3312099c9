// The sections about what may leave the computer and about secrets: AI,
// Privacy, Security and Vault.
import { Check } from 'lucide-react';
import { Link } from 'react-router';
import type { AiProvider } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { SettingRow } from '../../components/ui/frames';
import { Switch } from '../../components/ui/controls';
import { cx } from '../../components/ui/tone';
import { useUserFolders } from '../../lib/app-info';
import { Group, NotYetAvailableRow, SectionHeading, type RecordSectionProps, ChoiceList } from './blocks';
import { autoLockMinutes, clipboardClearSeconds, formatMinutes, formatSeconds } from './choices';
import { AiAccessGroups } from './ai-access-groups';
import { MasterPasswordGroup } from './master-password';
import { PrivacyModeChooser, privacyModeOption } from './privacy-modes';

// The host of the k-anonymity password range service the breach check asks.
const BREACH_RANGE_HOST = 'api.pwnedpasswords.com';

export const AiProviderOptions: readonly { value: AiProvider; label: string; detail: string }[] = [
  {
    value: 'velmor',
    label: 'Velmor AI',
    detail: 'Included, no sign-in. Requests carry an anonymous install ID for rate limiting and are subject to a daily allowance.',
  },
  {
    value: 'anthropic',
    label: 'Your own API key',
    detail: 'Requests go straight to Anthropic and are billed to your account. No Velmor identifier is sent, and your key never leaves this computer.',
  },
];

const inlineLink = 'font-medium text-accent hover:underline';

export function AiSection({ settings, update }: RecordSectionProps) {
  return (
    <div>
      <SectionHeading title="AI" description="Choose what Velmor AI is allowed to see. You can change this at any time." />
      <PrivacyModeChooser value={settings.privacyMode} onChange={(privacyMode) => void update((current) => ({ ...current, privacyMode }))} />
      <p className="mt-3 mb-6 text-[12px] text-text-3">
        Every request is logged with exactly what was sent in the{' '}
        <Link to="/privacy" className={inlineLink}>
          Privacy Center
        </Link>
        . AI suggestions are advisory — nothing is moved or deleted without your confirmation.
      </p>
      <WhoAnswers provider={settings.aiProvider} onChange={(aiProvider) => void update((current) => ({ ...current, aiProvider }))} />
      <AiAccessGroups provider={settings.aiProvider} />
    </div>
  );
}

function WhoAnswers({ provider, onChange }: { provider: AiProvider; onChange: (provider: AiProvider) => void }) {
  return (
    <section aria-label="Who answers" className="mb-6">
      <h3 className="text-[13px] font-semibold">Who answers</h3>
      <p className="mt-0.5 text-[12px] text-text-3">Velmor AI can use Velmor&apos;s service or your own API account.</p>
      <div className="mt-2 grid gap-3 sm:grid-cols-2">
        {AiProviderOptions.map((option) => {
          const chosen = option.value === provider;
          return (
            <button
              key={option.value}
              type="button"
              aria-pressed={chosen}
              onClick={() => !chosen && onChange(option.value)}
              className={cx(
                'flex items-start gap-3 rounded-[10px] border bg-surface p-4 text-left outline-none focus-visible:ring-2 focus-visible:ring-accent/40',
                chosen ? 'border-accent ring-1 ring-accent' : 'border-border hover:bg-surface-hover',
              )}
            >
              <span
                aria-hidden
                className={cx(
                  'mt-0.5 inline-flex size-4 shrink-0 items-center justify-center rounded-full border',
                  chosen ? 'border-accent bg-accent text-on-accent' : 'border-border-strong',
                )}
              >
                {chosen && <Check className="size-3" />}
              </span>
              <span className="min-w-0">
                <span className="block text-[13px] font-semibold">{option.label}</span>
                <span className="mt-0.5 block text-[12px] text-text-3">{option.detail}</span>
              </span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function PrivacySection({ settings, update }: RecordSectionProps) {
  const mode = privacyModeOption(settings.privacyMode);
  return (
    <div>
      <SectionHeading
        title="Privacy"
        description="Velmor analyzes your computer locally. These are the only features that can use the network."
      />
      <Group title="Password breach checking">
        <SettingRow
          label="Check passwords against known breaches"
          description={`Sends only the first 5 characters of each password's SHA-1 hash to ${BREACH_RANGE_HOST} (k-anonymity). Passwords and full hashes never leave this computer. Checks run only when you start one in Password Health.`}
          control={<BreachSwitch label="Breach checking" {...{ settings, update }} />}
        />
      </Group>
      <Group title="Transparency">
        <SettingRow
          label="Privacy Center"
          description="See every AI request and breach check made in the last 30 days, and exactly what was sent."
          control={
            <Link to="/privacy" className={cx(inlineLink, 'text-[13px]')}>
              Open Privacy Center
            </Link>
          }
        />
        <SettingRow label="AI privacy mode" description={mode.summary} control={<Badge tone="accent">{mode.label}</Badge>} />
      </Group>
    </div>
  );
}

// One field, shown in Privacy and in Vault.
function BreachSwitch({ label, settings, update }: RecordSectionProps & { label: string }) {
  return (
    <Switch
      label={label}
      checked={settings.breachCheckEnabled}
      onChange={(breachCheckEnabled) => void update((current) => ({ ...current, breachCheckEnabled }))}
    />
  );
}

export function SecuritySection({ settings, update }: RecordSectionProps) {
  // The downloads folder user-dirs.dirs names (a localized home calls it otherwise).
  const downloads = useUserFolders()?.download ?? null;
  const setSecurity = (field: keyof typeof settings.security) => (value: boolean) =>
    void update((current) => ({ ...current, security: { ...current.security, [field]: value } }));
  return (
    <div>
      <SectionHeading title="Security" description="On-demand malware scanning with signed threat definitions." />
      <Group>
        <SettingRow
          label="Scan Downloads on launch"
          description={`Runs a quick on-demand scan of ${downloads ?? 'your Downloads folder'} each time velmor one opens.`}
          control={
            <Switch label="Scan Downloads on launch" checked={settings.security.scanDownloadsOnLaunch} onChange={setSecurity('scanDownloadsOnLaunch')} />
          }
        />
        <SettingRow
          label="Check threat definitions automatically"
          description="Only cryptographically signed definition bundles are ever accepted."
          control={
            <Switch
              label="Check definitions automatically"
              checked={settings.security.checkDefinitionsAutomatically}
              onChange={setSecurity('checkDefinitionsAutomatically')}
            />
          }
        />
      </Group>
      <p className="text-[12px] text-text-3">
        {'Real-time protection requires a privileged file-access monitor (fanotify) and is not yet available. See'}{' '}
        <Link to="/protect/security" className={inlineLink}>
          Security Center
        </Link>{' '}
        for engine status.
      </p>
    </div>
  );
}

export function VaultSection({ settings, update }: RecordSectionProps) {
  const setVault = <K extends keyof typeof settings.vault>(field: K) => (value: (typeof settings.vault)[K]) =>
    void update((current) => ({ ...current, vault: { ...current.vault, [field]: value } }));
  return (
    <div>
      <SectionHeading title="Vault" description="Locking, clipboard and master password for Velmor Vault." />
      <Group title="Locking">
        <SettingRow
          label="Auto-lock after"
          description="Locks Velmor Vault after this long without vault activity."
          control={
            <ChoiceList
              label="Auto-lock minutes"
              value={settings.vault.autoLockMinutes}
              options={autoLockMinutes}
              format={formatMinutes}
              onChange={setVault('autoLockMinutes')}
            />
          }
        />
        <SettingRow
          label="Lock when your computer sleeps"
          control={<Switch label="Lock on sleep" checked={settings.vault.lockOnSleep} onChange={setVault('lockOnSleep')} />}
        />
      </Group>
      <Group title="Clipboard">
        <SettingRow
          label="Clear copied secrets after"
          description="Only cleared if you haven't copied something else. Copies are marked concealed so clipboard managers skip them."
          control={
            <ChoiceList
              label="Clipboard clear seconds"
              value={settings.vault.clipboardClearSeconds}
              options={clipboardClearSeconds}
              format={formatSeconds}
              onChange={setVault('clipboardClearSeconds')}
            />
          }
        />
      </Group>
      <Group title="Breach checking">
        <SettingRow
          label="Allow password breach checks"
          description={`Sends only the first 5 characters of each password's SHA-1 hash to ${BREACH_RANGE_HOST} when you run a check.`}
          control={<BreachSwitch label="Allow breach checks" {...{ settings, update }} />}
        />
      </Group>
      <MasterPasswordGroup />
      <Group title="Autofill">
        <NotYetAvailableRow
          title="Browser autofill"
          description="Planned as a browser extension that talks to Velmor over native messaging. Only the credential for the verified domain of the active tab would ever be returned."
        />
      </Group>
    </div>
  );
}
