// The small AI pieces other pages show too: the status pill, the notice for
// when the assistant cannot answer, a suggested action, and what a request sent.
import { ArrowRight, ChevronDown, CloudOff, FolderInput, List, Lock, ScanSearch, SquareArrowOutUpRight } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import type { AiAction } from '../../api/ai';
import { Skeleton } from '../../components/ui/progress';
import { Tooltip } from '../../components/ui/tooltip';
import { cx } from '../../components/ui/tone';
import { aiActionTarget, describeAiAction, hostOf, vendorServiceUrl, type AiStatusView } from './ai-model';

const dotTone = { success: 'bg-success', warning: 'bg-warning', neutral: 'bg-text-3' } as const;
const pillTone = { success: 'bg-success-soft text-success', warning: 'bg-warning-soft text-warning', neutral: 'bg-surface-hover text-text-2' } as const;

export function AiStatusPill({ view, loading }: { view: AiStatusView | null; loading: boolean }) {
  if (loading || view === null) return <Skeleton className="h-[22px] w-24 rounded-full" />;
  return (
    <Tooltip content={view.description}>
      <span
        role="status"
        tabIndex={0}
        data-kind={view.kind}
        className={cx('inline-flex h-[22px] items-center gap-1.5 rounded-full px-2.5 text-[12px] font-medium', pillTone[view.tone])}
      >
        <span
          aria-hidden
          className={cx('size-1.5 rounded-full', dotTone[view.tone], view.kind === 'online' && 'shadow-[0_0_0_3px] shadow-success/25')}
        />
        {view.label}
      </span>
    </Tooltip>
  );
}

const stillWorksOffline = [
  'Rule-based organizing',
  'Smart Clean, large file and duplicate scans',
  'Malware scans and quarantine',
  'Password Vault and Password Health',
];

export function AiUnavailableNotice({ view, compact = false }: { view: AiStatusView; compact?: boolean }) {
  const offlineOnly = view.kind === 'offline_only';
  const icon = offlineOnly ? <Lock aria-hidden className="size-5" /> : <CloudOff aria-hidden className="size-5" />;
  const linkText = offlineOnly ? 'Change privacy mode' : 'Open Settings';
  if (compact) {
    return (
      <div role="note" className="flex items-start gap-3 rounded-[10px] border border-border bg-surface-2 px-3.5 py-2.5">
        <span className="mt-0.5 text-text-2 [&_svg]:size-4">{icon}</span>
        <div className="min-w-0 flex-1">
          <div className="font-medium">{view.title}</div>
          <p className="text-[12px] text-text-2">{view.description}</p>
        </div>
        <Link to="/settings" className="shrink-0 text-[12px] font-medium text-accent hover:underline">
          {linkText}
        </Link>
      </div>
    );
  }
  return (
    <div role="note" className="mx-auto flex max-w-lg flex-col items-center gap-3 px-4 py-6 text-center">
      <span className="inline-flex size-12 items-center justify-center rounded-full border border-border bg-surface-2 text-text-2">{icon}</span>
      <h2 className="text-[16px] font-semibold">{offlineOnly ? 'Velmor AI unavailable' : view.title}</h2>
      <p className="text-text-2">{view.description}</p>
      <div className="w-full rounded-[10px] border border-border bg-surface-2 p-3 text-left">
        <div className="mb-1 text-[12px] font-semibold tracking-wide text-text-3 uppercase">Still works offline</div>
        <ul className="list-inside list-disc space-y-0.5 text-[13px] text-text-2">
          {stillWorksOffline.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </div>
      <Link
        to="/settings"
        className="inline-flex h-8 items-center rounded-[7px] border border-border bg-surface px-3 text-[13px] font-medium hover:bg-surface-2"
      >
        {linkText}
      </Link>
    </div>
  );
}

const actionLook: Record<AiAction['type'], { verb: string; icon: ReactNode }> = {
  navigate: { verb: 'Open', icon: <SquareArrowOutUpRight aria-hidden className="size-4" /> },
  start_scan: { verb: 'Start', icon: <ScanSearch aria-hidden className="size-4" /> },
  review_cleanup: { verb: 'Review', icon: <List aria-hidden className="size-4" /> },
  organize_folder: { verb: 'Plan', icon: <FolderInput aria-hidden className="size-4" /> },
};

// A suggestion only ever navigates; the page it opens asks before anything changes.
export function SuggestedActionCard({ action }: { action: AiAction }) {
  const navigate = useNavigate();
  const { verb, icon } = actionLook[action.type];
  const open = () => {
    const target = aiActionTarget(action);
    void navigate(target.route, target.state === undefined ? undefined : { state: target.state });
  };
  return (
    <button
      type="button"
      onClick={open}
      className="flex w-full items-center gap-3 rounded-[10px] border border-border bg-surface px-3 py-2.5 text-left transition-colors hover:border-border-strong hover:bg-surface-2"
    >
      <span aria-hidden className="inline-flex size-8 shrink-0 items-center justify-center rounded-[8px] bg-accent-soft text-accent">
        {icon}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block font-medium">{action.label}</span>
        <span className="block text-[12px] text-text-3">{describeAiAction(action)}</span>
      </span>
      <span className="inline-flex shrink-0 items-center gap-1 text-[12px] font-medium text-accent">
        {verb}
        <ArrowRight aria-hidden className="size-3.5" />
      </span>
    </button>
  );
}

export type WhatWasSentDisclosureProps = {
  fields: readonly string[];
  provider: string | null;
  // The host the request went to; the vendor's service unless said otherwise.
  host?: string;
  note?: ReactNode;
};

export function WhatWasSentDisclosure({ fields, provider, host = hostOf(vendorServiceUrl), note }: WhatWasSentDisclosureProps) {
  const [open, setOpen] = useState(false);
  return (
    <div className="text-[12px]">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="inline-flex items-center gap-1 rounded-[6px] px-1 py-0.5 font-medium text-text-2 hover:bg-surface-hover"
      >
        What was sent ({fields.length})
        <ChevronDown aria-hidden className={cx('size-3.5 transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <div className="mt-1.5 space-y-2 rounded-[8px] border border-border bg-surface-2 p-2.5 text-text-2">
          <p>
            {note ?? `Only these fields were sent to ${host}. File contents, full paths and vault data are never included.`}
            {provider !== null && ` Answered by ${provider}.`}
          </p>
          {fields.length === 0 ? (
            <p>Nothing was sent.</p>
          ) : (
            <ul aria-label="Fields sent" className="flex flex-wrap gap-1">
              {fields.map((field, index) => (
                <li key={`${index}:${field}`} className="rounded-[5px] border border-border bg-surface px-1.5 py-0.5 font-mono text-[11px] text-text">
                  {field}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
