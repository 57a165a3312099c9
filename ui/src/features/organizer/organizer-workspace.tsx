// One folder's organizer on its own page: the controls that ask for a rules
// or an AI plan, the page's own content, and the plan panel.
import { Sparkles, Wand2 } from 'lucide-react';
import { useCallback, useRef, type FormEvent, type ReactNode, type RefObject } from 'react';
import type { OrganizerFolder } from '../../api/organizer';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { TextInput } from '../../components/ui/controls';
import { Card } from '../../components/ui/frames';
import { Skeleton } from '../../components/ui/progress';
import { cx } from '../../components/ui/tone';
import { AiUnavailableNotice } from '../assistant/ai-pieces';
import { rulesText } from './organizer-folders';
import { OrganizerPlanPanel } from './organizer-plan-panel';
import { useFolderPaths } from './queries';
import { useOrganizer, type Organizer } from './use-organizer';
import { aiPlansOffered, useAiPlans, type AiAvailability } from './use-ai-plans';
import { useRouteInstruction } from './use-route-instruction';

export type { AiAvailability };

export type OrganizerWorkspaceProps = { folder: OrganizerFolder; suggestions: readonly string[]; children?: ReactNode };

export function OrganizerWorkspace({ folder, suggestions, children }: OrganizerWorkspaceProps) {
  const organizer = useOrganizer(folder);
  const ai = useAiPlans();
  const { available } = ai;
  const { setInstruction, createAiPlan } = organizer;
  // A single-folder page plans for its own folder, whatever the state names.
  const onInstruction = useCallback(
    (instruction: string) => {
      setInstruction(instruction);
      if (available) createAiPlan(instruction);
    },
    [available, setInstruction, createAiPlan],
  );
  useRouteInstruction(ai.settled, onInstruction);
  return (
    <div className="flex flex-col gap-5">
      <OrganizerControls organizer={organizer} ai={ai} suggestions={suggestions} />
      {children}
      <OrganizerPlanPanel organizer={organizer} />
    </div>
  );
}

type ControlsProps = { organizer: Organizer; ai: AiAvailability; suggestions: readonly string[] };

export function OrganizerControls({ organizer, ai, suggestions }: ControlsProps) {
  const paths = useFolderPaths();
  const path = paths[organizer.folder];
  const field = useRef<HTMLInputElement | null>(null);
  const planningRules = organizer.phase === 'planning' && organizer.request?.kind === 'rules';
  const planningAi = organizer.phase === 'planning' && organizer.request?.kind === 'ai';
  return (
    <Card className={cx('grid gap-0', aiPlansOffered && 'md:grid-cols-2')}>
      <section
        aria-labelledby={`rules-${organizer.folder}`}
        className={cx('flex flex-col items-start gap-2 border-border p-5', aiPlansOffered && 'max-md:border-b md:border-r')}
      >
        <div className="flex items-center gap-2">
          <h2 id={`rules-${organizer.folder}`} className="text-[15px] font-semibold">
            Rule-based plan
          </h2>
          <Badge tone="success">Works offline</Badge>
        </div>
        <p className="text-text-2">{rulesText(organizer.folder, paths)}</p>
        <div className="mt-1">
          <Button
            icon={<Wand2 aria-hidden className="size-3.5" />}
            loading={planningRules}
            disabled={organizer.busy && !planningRules}
            onClick={organizer.createRulePlan}
          >
            Create rule-based plan
          </Button>
        </div>
      </section>
      {aiPlansOffered && (
      <section aria-labelledby={`ai-${organizer.folder}`} className="flex flex-col gap-2 p-5">
        <h2 id={`ai-${organizer.folder}`} className="flex items-center gap-2 text-[15px] font-semibold">
          <Sparkles aria-hidden className="size-4 text-violet" />
          Ask Velmor AI
        </h2>
        <p className="text-text-2">Describe how you'd like {path} organized. Velmor AI proposes moves; you review every one.</p>
        {ai.isPending ? (
          <Skeleton className="h-8 w-full" />
        ) : (
          !ai.available && ai.view !== null && <AiUnavailableNotice view={ai.view} compact />
        )}
        <InstructionForm organizer={organizer} available={ai.available} planning={planningAi} path={path} field={field} />
        {suggestions.length > 0 && (
          <SuggestionChips
            suggestions={suggestions}
            disabled={!ai.available}
            onPick={(text) => {
              organizer.setInstruction(text);
              field.current?.focus();
            }}
          />
        )}
      </section>
      )}
    </Card>
  );
}

type FormProps = { organizer: Organizer; available: boolean; planning: boolean; path: string; field: RefObject<HTMLInputElement | null> };

function InstructionForm({ organizer, available, planning, path, field }: FormProps) {
  const blank = organizer.instruction.trim() === '';
  const blocked = organizer.busy && !planning;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (available && !blank && !organizer.busy) organizer.createAiPlan();
  };
  return (
    <form onSubmit={submit} className="flex gap-2">
      <TextInput
        ref={field}
        value={organizer.instruction}
        onChange={(event) => organizer.setInstruction(event.target.value)}
        placeholder="e.g. Put invoices into Finance"
        aria-label={`Instruction for organizing ${path}`}
        disabled={!available}
      />
      <Button type="submit" variant="primary" loading={planning} disabled={!available || blank || blocked}>
        Create AI plan
      </Button>
    </form>
  );
}

type ChipsProps = { suggestions: readonly string[]; disabled: boolean; onPick: (text: string) => void };

function SuggestionChips({ suggestions, disabled, onPick }: ChipsProps) {
  return (
    <div role="group" aria-label="Suggested instructions" className="flex flex-wrap gap-1.5">
      {suggestions.map((text) => (
        <button
          key={text}
          type="button"
          disabled={disabled}
          onClick={() => onPick(text)}
          className={cx(
            'inline-flex h-7 items-center rounded-full border border-border bg-surface px-3 text-[12px] text-text-2',
            'hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-50',
          )}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
