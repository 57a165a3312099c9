import { ChevronRight } from 'lucide-react';
import type { HTMLAttributes, KeyboardEvent, ReactNode, Ref } from 'react';
import mark from '../../assets/velmor-mark.png';
import { Skeleton } from './progress';
import { cx, toneText, type Tone } from './tone';

export function Logo({ size = 36 }: { size?: number }) {
  return <img src={mark} alt="" width={size} height={size} draggable={false} className="object-contain" />;
}

export function PageFrame({ wide = false, children }: { wide?: boolean; children: ReactNode }) {
  return (
    <div className={cx('mx-auto w-full px-7 py-6', wide ? 'max-w-[1480px]' : 'max-w-[1180px]')}>{children}</div>
  );
}

export type PageHeaderProps = { title: string; description?: ReactNode; actions?: ReactNode; icon?: ReactNode };

export function PageHeader({ title, description, actions, icon }: PageHeaderProps) {
  return (
    <header className="mb-6 flex flex-wrap items-start gap-4">
      {icon !== undefined && (
        <span aria-hidden className="inline-flex size-10 shrink-0 items-center justify-center rounded-[10px] border border-border bg-surface text-accent">
          {icon}
        </span>
      )}
      <div className="min-w-0 flex-1">
        <h1 className="text-[26px] leading-tight font-semibold">{title}</h1>
        {description !== undefined && <p className="mt-1 text-text-2">{description}</p>}
      </div>
      {actions !== undefined && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

export type CardProps = HTMLAttributes<HTMLDivElement> & { interactive?: boolean; ref?: Ref<HTMLDivElement> };

export function Card({ interactive = false, className, ...rest }: CardProps) {
  return (
    <div
      className={cx(
        'rounded-[var(--radius-card)] border border-border bg-surface shadow-card',
        interactive && 'cursor-pointer transition-colors hover:border-border-strong hover:bg-surface-2',
        className,
      )}
      {...rest}
    />
  );
}

export type CardHeaderProps = { title: ReactNode; subtitle?: ReactNode; action?: ReactNode; onOpen?: () => void };

export function CardHeader({ title, subtitle, action, onOpen }: CardHeaderProps) {
  const openLabel = `Open ${typeof title === 'string' ? title : 'details'}`;
  return (
    <div className="flex items-start gap-3 px-4 pt-4">
      <div className="min-w-0 flex-1">
        <h2 className="text-[15px] font-semibold">{title}</h2>
        {subtitle !== undefined && <p className="text-[12px] text-text-3">{subtitle}</p>}
      </div>
      {action}
      {onOpen !== undefined && (
        <button
          type="button"
          aria-label={openLabel}
          onClick={onOpen}
          className="inline-flex size-7 items-center justify-center rounded-full text-text-2 hover:bg-surface-hover"
        >
          <ChevronRight aria-hidden className="size-4" />
        </button>
      )}
    </div>
  );
}

export function CardBody({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx('p-4', className)} {...rest} />;
}

const tileSize = { sm: 'size-8', md: 'size-9', lg: 'size-12' } as const;

export type IconTileProps = { icon: ReactNode; tone?: Tone; size?: keyof typeof tileSize };

export function IconTile({ icon, tone = 'accent', size = 'md' }: IconTileProps) {
  return (
    <span
      aria-hidden
      data-tone={tone}
      className={cx('inline-flex shrink-0 items-center justify-center rounded-[9px] border border-border bg-surface', tileSize[size], toneText[tone])}
    >
      {icon}
    </span>
  );
}

export type StatTileProps = {
  icon: ReactNode;
  tone?: Tone;
  value: ReactNode;
  label: string;
  detail?: ReactNode;
  onClick?: () => void;
  loading?: boolean;
  // A tile that acts as a filter: the chosen one is ringed and announced as pressed.
  selected?: boolean;
};

export function StatTile({ icon, tone, value, label, detail, onClick, loading = false, selected }: StatTileProps) {
  const actionable = onClick !== undefined;
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onClick?.();
    }
  };
  return (
    <Card
      interactive={actionable}
      role={actionable ? 'button' : undefined}
      tabIndex={actionable ? 0 : undefined}
      aria-label={actionable ? label : undefined}
      aria-pressed={actionable ? selected : undefined}
      onClick={onClick}
      onKeyDown={actionable ? onKeyDown : undefined}
      className={cx('flex items-start gap-3 p-4', selected === true && 'outline-2 -outline-offset-1 outline-accent')}
    >
      <IconTile icon={icon} tone={tone} />
      <div className="min-w-0 flex-1">
        {loading ? <Skeleton className="h-6 w-20" /> : <div className="tabular text-[22px] font-semibold">{value}</div>}
        <div className="text-text-2">{label}</div>
        {loading ? <Skeleton className="mt-1 h-3 w-28" /> : detail !== undefined && <div className="text-[12px] text-text-3">{detail}</div>}
      </div>
      {actionable && <ChevronRight aria-hidden className="size-4 text-text-3" />}
    </Card>
  );
}

export type SettingRowProps = { label: string; description?: ReactNode; control: ReactNode };

export function SettingRow({ label, description, control }: SettingRowProps) {
  return (
    <div className="flex items-center gap-4 border-b border-border py-3 last:border-b-0">
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium">{label}</div>
        {description !== undefined && <div className="text-[12px] text-text-3">{description}</div>}
      </div>
      <div className="shrink-0">{control}</div>
    </div>
  );
}
