// The four everyday folders side by side, each with its own organizer; the
// plan of the active folder shows below the cards.
import { Camera, Download, FileText, FolderOpen, Monitor, Sparkles, Wand2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Link } from 'react-router';
import type { OrganizerFolder } from '../../api/organizer';
import { Button, IconButton } from '../../components/ui/button';
import { TextInput } from '../../components/ui/controls';
import { Card, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { cx } from '../../components/ui/tone';
import { formatNumber } from '../../lib/format';
import { organizerFolders, type OrganizerFolderMeta } from './organizer-folders';
import { OrganizerPlanPanel } from './organizer-plan-panel';
import { useFolderPaths } from './queries';
import { useOrganizer, type Organizer } from './use-organizer';
import { useRouteInstruction } from './use-route-instruction';
import { aiPlansOffered, useAiPlans, type AiAvailability } from './use-ai-plans';

const folderIcons: Record<OrganizerFolder, ReactNode> = {
  downloads: <Download className="size-4" />,
  desktop: <Monitor className="size-4" />,
  documents: <FileText className="size-4" />,
  pictures: <Camera className="size-4" />,
};

function useFourOrganizers(): Record<OrganizerFolder, Organizer> {
  // One hook per folder, always in the table's order.
  return {
    downloads: useOrganizer('downloads'),
    desktop: useOrganizer('desktop'),
    documents: useOrganizer('documents'),
    pictures: useOrganizer('pictures'),
  };
}

export function FilesPage() {
  const organizers = useFourOrganizers();
  const ai = useAiPlans();
  const [active, setActive] = useState<OrganizerFolder | null>(null);
  const [askOpen, setAskOpen] = useState<OrganizerFolder | null>(null);

  const { available } = ai;
  const handOver = useRef(organizers);
  useEffect(() => {
    handOver.current = organizers;
  });
  const onInstruction = useCallback(
    (instruction: string, folder: OrganizerFolder | null) => {
      const target = folder ?? 'desktop';
      const organizer = handOver.current[target];
      organizer.setInstruction(instruction);
      setActive(target);
      setAskOpen(target);
      if (available) organizer.createAiPlan(instruction);
    },
    [available],
  );
  useRouteInstruction(ai.settled, onInstruction);

  return (
    <PageFrame wide>
      <PageHeader
        title="Organize Files"
        icon={<FolderOpen className="size-5" />}
        description="Preview a tidy structure for your everyday folders. Files are moved only after you confirm, never overwritten, and every change can be undone."
      />
      <div className="grid gap-4 sm:grid-cols-2 xl:grid-cols-4">
        {organizerFolders.map((meta) => (
          <FolderCard
            key={meta.folder}
            meta={meta}
            organizer={organizers[meta.folder]}
            ai={ai}
            active={active === meta.folder}
            askOpen={askOpen === meta.folder}
            onActivate={() => setActive(meta.folder)}
            onToggleAsk={() => setAskOpen((open) => (open === meta.folder ? null : meta.folder))}
          />
        ))}
      </div>
      {active !== null && organizers[active].phase !== 'idle' && (
        <ActivePlan
          meta={organizerFolders.find((meta) => meta.folder === active) ?? (organizerFolders[0] as OrganizerFolderMeta)}
          organizer={organizers[active]}
          onClose={() => {
            organizers[active].reset();
            setActive(null);
          }}
        />
      )}
    </PageFrame>
  );
}

type FolderCardProps = {
  meta: OrganizerFolderMeta;
  organizer: Organizer;
  ai: AiAvailability;
  active: boolean;
  askOpen: boolean;
  onActivate: () => void;
  onToggleAsk: () => void;
};

function statusLine(organizer: Organizer): ReactNode {
  const { phase, plan, result, undone } = organizer;
  if (phase === 'error') return <span className="text-danger">Couldn't create a plan</span>;
  if (phase === 'done' && result !== null) return undone ? 'Undone' : 'Organized';
  if (plan !== null && phase !== 'planning') {
    return `${formatNumber(plan.validCount)} ${plan.validCount === 1 ? 'move' : 'moves'} proposed`;
  }
  return null;
}

function FolderCard({ meta, organizer, ai, active, askOpen, onActivate, onToggleAsk }: FolderCardProps) {
  const path = useFolderPaths()[meta.folder];
  const planningRules = organizer.phase === 'planning' && organizer.request?.kind === 'rules';
  const status = statusLine(organizer);
  return (
    <Card
      role="group"
      aria-label={meta.label}
      data-active={active || undefined}
      className={cx('flex flex-col gap-3 p-4 transition-shadow', active && 'border-accent shadow-[0_0_0_1px_var(--accent)]')}
    >
      <div className="flex items-start gap-3">
        <IconTile icon={folderIcons[meta.folder]} tone={meta.tone} />
        <div className="min-w-0">
          <h2 className="text-[15px] font-semibold">{meta.label}</h2>
          <p className="truncate text-[12px] text-text-3">{path}</p>
        </div>
      </div>
      <p className="flex-1 text-[13px] text-text-2">{meta.description}</p>
      <p role="status" className="min-h-[18px] text-[12px] font-medium text-text-2">
        {status}
      </p>
      <div className="flex flex-wrap gap-2">
        <Button
          size="sm"
          icon={<Wand2 aria-hidden className="size-3.5" />}
          loading={planningRules}
          disabled={organizer.busy && !planningRules}
          onClick={() => {
            onActivate();
            organizer.createRulePlan();
          }}
        >
          Rule-based plan
        </Button>
        {aiPlansOffered && (
          <Button
            size="sm"
            variant={askOpen ? 'soft' : 'ghost'}
            aria-pressed={askOpen}
            icon={<Sparkles aria-hidden className="size-3.5" />}
            onClick={onToggleAsk}
          >
            Ask AI
          </Button>
        )}
      </div>
      {aiPlansOffered && askOpen && <AskBox organizer={organizer} ai={ai} path={path} onActivate={onActivate} />}
    </Card>
  );
}

function AskBox({ organizer, ai, path, onActivate }: { organizer: Organizer; ai: AiAvailability; path: string; onActivate: () => void }) {
  const blank = organizer.instruction.trim() === '';
  const planningAi = organizer.phase === 'planning' && organizer.request?.kind === 'ai';
  if (!ai.available) {
    const description = ai.view?.description;
    return (
      <div className="rounded-[8px] border border-border bg-surface-2 p-3 text-[12px] text-text-2">
        <p>{description ?? 'Checking Velmor AI…'}</p>
        {description !== undefined && (
          <p className="mt-1">
            <Link to="/settings" className="font-medium text-accent hover:underline">
              Settings
            </Link>
            {' · '}Rule-based plans still work offline.
          </p>
        )}
      </div>
    );
  }
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (blank || organizer.busy) return;
    onActivate();
    organizer.createAiPlan();
  };
  return (
    <form onSubmit={submit} className="flex gap-2">
      <TextInput
        autoFocus
        value={organizer.instruction}
        onChange={(event) => organizer.setInstruction(event.target.value)}
        placeholder="How should it be organized?"
        aria-label={`Instruction for organizing ${path}`}
      />
      <Button type="submit" variant="primary" size="md" loading={planningAi} disabled={blank || (organizer.busy && !planningAi)}>
        Plan
      </Button>
    </form>
  );
}

function ActivePlan({ meta, organizer, onClose }: { meta: OrganizerFolderMeta; organizer: Organizer; onClose: () => void }) {
  const path = useFolderPaths()[meta.folder];
  const section = useRef<HTMLElement | null>(null);
  useEffect(() => {
    section.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  }, [meta.folder]);
  return (
    <section ref={section} aria-label={`Plan for ${path}`} className="mt-6 flex scroll-mt-4 flex-col gap-3">
      <div className="flex flex-wrap items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-[18px] font-semibold">Plan for {path}</h2>
          <p className="text-text-2">Review each move. Rejected moves are listed separately and can't be selected.</p>
        </div>
        {meta.folder !== 'desktop' && (
          <Link to={meta.route} className="self-center text-[13px] font-medium text-accent hover:underline">
            Open {meta.label} page
          </Link>
        )}
        <IconButton label="Close plan" icon={<X aria-hidden className="size-4" />} disabled={organizer.phase === 'executing'} onClick={onClose} />
      </div>
      <OrganizerPlanPanel organizer={organizer} />
    </section>
  );
}
