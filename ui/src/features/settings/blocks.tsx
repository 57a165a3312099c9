// The building blocks every settings section is made of.
import type { ReactNode } from 'react';
import type { Settings } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { Select } from '../../components/ui/choice';
import { Card, SettingRow } from '../../components/ui/frames';
import { choiceValues } from './choices';
import type { SettingsChange } from './use-settings';

// What a section that edits the settings record is given.
export type RecordSectionProps = { settings: Settings; update: (change: SettingsChange) => Promise<boolean> };

export function SectionHeading({ title, description, action }: { title: string; description?: ReactNode; action?: ReactNode }) {
  return (
    <div className="mb-5 flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <h2 className="text-[20px] font-semibold tracking-[-0.01em]">{title}</h2>
        {description !== undefined && <p className="mt-1 text-[13px] text-text-2">{description}</p>}
      </div>
      {action}
    </div>
  );
}

export function Group({ title, description, children }: { title?: string; description?: ReactNode; children: ReactNode }) {
  return (
    <section aria-label={title} className="mb-6">
      {title !== undefined && <h3 className="text-[13px] font-semibold">{title}</h3>}
      {description !== undefined && <p className="mt-0.5 text-[12px] text-text-3">{description}</p>}
      <Card className={title !== undefined || description !== undefined ? 'mt-2 px-4' : 'px-4'}>{children}</Card>
    </section>
  );
}

export type ChoiceListProps<T extends string | number> = {
  label: string;
  value: T;
  options: readonly T[];
  format: (value: T) => string;
  onChange: (value: T) => void;
  disabled?: boolean;
};

// A drop-down over typed values: the choice comes back as the option's own
// value (a number stays a number), and a stored value outside the options is
// offered last so the list still shows it.
export function ChoiceList<T extends string | number>({ label, value, options, format, onChange, disabled }: ChoiceListProps<T>) {
  const values = choiceValues(options, value);
  return (
    <Select
      label={label}
      value={String(value)}
      disabled={disabled}
      options={values.map((option) => ({ value: String(option), label: format(option) }))}
      onChange={(chosen) => {
        const option = values.find((candidate) => String(candidate) === chosen);
        if (option !== undefined) onChange(option);
      }}
    />
  );
}

export function NotYetAvailableRow({ title, description }: { title: string; description: string }) {
  return <SettingRow label={title} description={description} control={<Badge tone="neutral">Not yet available</Badge>} />;
}
