// The password generator popover of the editor's password field. Generated
// passwords are kept only in this component's state and dropped on close.
import { RefreshCw, WandSparkles } from 'lucide-react';
import { useCallback, useRef, useState } from 'react';
import { vaultApi, type GeneratedPassword, type GeneratorOptions } from '../../api/vault';
import { Button, IconButton } from '../../components/ui/button';
import { Slider, Switch } from '../../components/ui/controls';
import { Popover } from '../../components/ui/popover';
import { Skeleton } from '../../components/ui/progress';
import { describeError } from '../../lib/errors';
import { StrengthMeter } from './gate';

export const DEFAULT_GENERATOR_OPTIONS: GeneratorOptions = {
  length: 20,
  uppercase: true,
  lowercase: true,
  digits: true,
  symbols: true,
  avoidAmbiguous: true,
};

const SWITCHES: { key: Exclude<keyof GeneratorOptions, 'length'>; label: string }[] = [
  { key: 'uppercase', label: 'Uppercase (A–Z)' },
  { key: 'lowercase', label: 'Lowercase (a–z)' },
  { key: 'digits', label: 'Digits (0–9)' },
  { key: 'symbols', label: 'Symbols (!@#…)' },
  { key: 'avoidAmbiguous', label: 'Avoid ambiguous characters' },
];

type Props = {
  options: GeneratorOptions;
  onOptionsChange: (options: GeneratorOptions) => void;
  onUse: (password: string) => void;
};

export function PasswordGenerator({ options, onOptionsChange, onUse }: Props) {
  const [open, setOpen] = useState(false);
  const [result, setResult] = useState<GeneratedPassword | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // Only the latest request's reply is shown, whatever order replies arrive in.
  const latest = useRef(0);

  const generate = useCallback(async (current: GeneratorOptions) => {
    latest.current += 1;
    const request = latest.current;
    setFailure(null);
    setResult(null);
    try {
      const reply = await vaultApi.generate(current);
      if (latest.current === request) setResult(reply);
    } catch (error) {
      if (latest.current === request) {
        setResult(null);
        setFailure(describeError(error).description);
      }
    }
  }, []);

  // Generates at once on opening and after every option change; closing
  // drops the result and any reply still on its way.
  const changeOpen = (next: boolean) => {
    setOpen(next);
    if (next) {
      void generate(options);
    } else {
      latest.current += 1;
      setResult(null);
      setFailure(null);
    }
  };
  const changeOptions = (next: GeneratorOptions) => {
    onOptionsChange(next);
    void generate(next);
  };

  return (
    <Popover
      open={open}
      onOpenChange={changeOpen}
      align="end"
      width={320}
      takeFocus={false}
      className="flex flex-col gap-3 p-4"
      trigger={
        <button
          type="button"
          aria-label="Generate password"
          className="inline-flex size-7 items-center justify-center rounded-[6px] text-text-2 hover:bg-surface-hover"
        >
          <WandSparkles aria-hidden className="size-4" />
        </button>
      }
    >
      <div className="flex items-center">
        <h3 className="flex-1 font-semibold">Password generator</h3>
        <IconButton size="sm" label="Regenerate" icon={<RefreshCw className="size-3.5" />} onClick={() => void generate(options)} />
      </div>
      <div aria-live="polite" className="min-h-10 rounded-[7px] border border-border bg-surface-2 p-2 font-mono break-all select-text">
        {failure !== null ? (
          <span className="font-sans text-danger">{failure}</span>
        ) : result !== null ? (
          result.password
        ) : (
          <Skeleton className="h-5 w-full" />
        )}
      </div>
      {result !== null && (
        <div className="flex items-center justify-between">
          <StrengthMeter score={result.strengthScore} compact />
          <span className="text-[12px] text-text-2">{Math.round(result.entropyBits)} bits</span>
        </div>
      )}
      <Slider
        label="Length"
        accessibleName="Password length"
        min={8}
        max={64}
        value={options.length}
        onChange={(length) => changeOptions({ ...options, length })}
      />
      <div className="flex flex-col gap-2">
        {SWITCHES.map(({ key, label }) => (
          <div key={key} className="flex items-center justify-between text-[13px]">
            <span aria-hidden>{label}</span>
            <Switch checked={options[key]} label={label} onChange={(checked) => changeOptions({ ...options, [key]: checked })} />
          </div>
        ))}
      </div>
      <Button
        variant="primary"
        className="w-full"
        disabled={result === null}
        onClick={() => {
          if (result === null) return;
          onUse(result.password);
          changeOpen(false);
        }}
      >
        Use password
      </Button>
    </Popover>
  );
}
