// The AI section's groups about reaching the AI: the user's own provider key
// (shown while the provider is Anthropic) and the included service's access.
// The key goes to the back end as typed, by a direct call: it is never put in
// the query cache, a mutation's variables or a log.
import { useQueryClient } from '@tanstack/react-query';
import { CircleCheck, KeyRound, Trash2 } from 'lucide-react';
import { useId, useState } from 'react';
import { toast } from 'sonner';
import { aiApi } from '../../api/ai';
import type { AiProvider } from '../../api/app';
import { Button } from '../../components/ui/button';
import { TextInput } from '../../components/ui/controls';
import { Callout, FieldMessage } from '../../components/ui/panels';
import { describeError } from '../../lib/errors';
import { useSensitiveAction } from '../../lib/use-sensitive-action';
import { AiAccessSection } from '../assistant/ai-access-section';
import { hostOf } from '../assistant/ai-model';
import { aiKeys, useAiStatus } from '../assistant/queries';
import { Group } from './blocks';

// The provider's key format (the back end checks it again) and where keys are made.
const KEY_PREFIX = 'sk-ant-';
const PROVIDER_API_URL = 'https://api.anthropic.com';
const PROVIDER_CONSOLE_HOST = 'console.anthropic.com';

function SavedKey() {
  const client = useQueryClient();
  const [removing, setRemoving] = useState(false);
  const remove = async () => {
    setRemoving(true);
    try {
      await aiApi.clearProviderKey();
      void client.invalidateQueries({ queryKey: aiKeys.all });
      toast.success('API key removed from this computer');
    } catch (reason) {
      toast.error(describeError(reason).title);
    } finally {
      setRemoving(false);
    }
  };
  return (
    <div className="flex items-start gap-3">
      <span aria-hidden className="inline-flex size-8 shrink-0 items-center justify-center rounded-[8px] bg-success-soft text-success">
        <CircleCheck className="size-4" />
      </span>
      <div className="min-w-0 flex-1">
        <div className="font-medium">A key is saved on this computer</div>
        <p className="text-[12px] text-text-3">
          Velmor never shows a stored key again, and never sends it anywhere except the provider. Replace it by saving a new one.
        </p>
      </div>
      <Button size="sm" loading={removing} icon={<Trash2 aria-hidden className="size-3.5" />} onClick={() => void remove()}>
        Remove key
      </Button>
    </div>
  );
}

function KeyField({ saved }: { saved: boolean }) {
  const client = useQueryClient();
  const fieldId = useId();
  const [text, setText] = useState('');
  const [touched, setTouched] = useState(false);
  const save = useSensitiveAction(aiApi.setProviderKey);
  const trimmed = text.trim();

  const submit = async () => {
    try {
      await save.run(text);
    } catch {
      return; // the message line shows the error; the text stays to be corrected
    }
    setText('');
    setTouched(false);
    void client.invalidateQueries({ queryKey: aiKeys.all });
    toast.success('API key saved', { description: 'Stored in your system keyring.' });
  };

  let error: string | null = null;
  if (save.error !== null) error = describeError(save.error).description;
  else if (touched && trimmed !== '' && !trimmed.startsWith(KEY_PREFIX)) error = `Anthropic keys start with ${KEY_PREFIX}.`;
  return (
    <div>
      <label htmlFor={fieldId} className="text-[12px] font-medium">
        {saved ? 'Replace key' : 'API key'}
      </label>
      <div className="mt-1 flex gap-2">
        <TextInput
          id={fieldId}
          type="password"
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          placeholder={`${KEY_PREFIX}…`}
          aria-invalid={error !== null || undefined}
          aria-describedby={`${fieldId}-message`}
          className="font-mono"
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            save.reset();
          }}
          onBlur={() => setTouched(true)}
        />
        <Button loading={save.isPending} disabled={trimmed === ''} icon={<KeyRound aria-hidden className="size-3.5" />} onClick={() => void submit()}>
          Save key
        </Button>
      </div>
      <FieldMessage
        id={`${fieldId}-message`}
        error={error}
        hint={`Create a key in the Anthropic Console (${PROVIDER_CONSOLE_HOST}). You are billed by Anthropic directly.`}
      />
    </div>
  );
}

function ApiKeyGroup() {
  const { status } = useAiStatus();
  const providerHost = hostOf(status?.provider === 'anthropic' ? status.gateway : PROVIDER_API_URL);
  const saved = status?.hasProviderKey === true;
  return (
    <Group
      title="Your API key"
      description={`Kept in your system keyring (Secret Service). It is sent only to ${providerHost}, and nowhere else.`}
    >
      <div className="space-y-3 py-4">
        {saved ? (
          <SavedKey />
        ) : status?.privacyMode === 'offline_only' ? (
          <Callout tone="info" title="Nothing here is in use">
            Offline Only is selected above, so Velmor AI does not run and no key is needed. You can still save one now — it stays in your keyring until you pick a mode that uses AI.
          </Callout>
        ) : (
          <Callout tone="warning" title="No key saved">
            Velmor AI can’t run until you add a key, or switch back to Velmor AI above.
          </Callout>
        )}
        <KeyField saved={saved} />
      </div>
    </Group>
  );
}

export function AiAccessGroups({ provider }: { provider: AiProvider }) {
  return (
    <>
      {provider === 'anthropic' && <ApiKeyGroup />}
      <Group title="Access">
        <div className="py-4">
          <AiAccessSection />
        </div>
      </Group>
    </>
  );
}
