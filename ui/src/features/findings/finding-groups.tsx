// Cleanup findings grouped by the rule that found them: one card per rule,
// one row per finding, and the findings the user only needs to know about.
import {
  Beer,
  Brain,
  ChevronDown,
  Code,
  Coffee,
  Cog,
  Container,
  Cpu,
  Download,
  FileCode,
  FolderOpen,
  Globe,
  Hammer,
  Hexagon,
  Package,
  ScrollText,
  ShieldPlus,
  Smartphone,
  SquareCode,
  Trash2,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { memo, useMemo, useState, type ReactElement } from 'react';
import type { Finding, FindingCategory, SafetyLevel } from '../../api/scans';
import { SafetyBadge } from '../../components/ui/badges';
import { IconButton } from '../../components/ui/button';
import { Card, IconTile } from '../../components/ui/frames';
import { Tooltip } from '../../components/ui/tooltip';
import { useWindowBoundedHeight, VirtualList } from '../../components/ui/virtual-list';
import { cx, type Tone } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { revealInFinder } from './actions';
import { handleRowKeyDown, plural, SafetyCheckbox } from './parts';
import {
  actionLabel,
  checkState,
  developerToolOf,
  isActionable,
  NOT_RECOMMENDED,
  protectedReasonText,
  selectionTotals,
  toggledSelection,
  withGroupSelection,
  type DeveloperTool,
  type FindingGroup,
} from './selection';
import { CodeText } from '../../components/ui/code-text';

const ROWS_BEFORE_SHOW_ALL = 60;

const riskTone: Record<SafetyLevel, Tone> = { safe: 'success', review: 'warning', protected: 'accent', blocked: 'danger' };

const categoryIcons: Record<FindingCategory, LucideIcon> = {
  browser: Globe,
  system_junk: Cpu,
  logs: ScrollText,
  installers: Package,
  downloads: Download,
  trash: Trash2,
  developer: Code,
  ai_models: Brain,
};

export const developerToolIcons: Record<DeveloperTool, LucideIcon> = {
  xcode: Hammer,
  node: Hexagon,
  rust: Cog,
  python: FileCode,
  java: Coffee,
  android: Smartphone,
  jetbrains: SquareCode,
  homebrew: Beer,
  cocoapods: Package,
  docker: Container,
  other: Wrench,
};

function groupIcon(group: Pick<FindingGroup, 'category' | 'ruleId'>): ReactElement {
  const tool = group.category === 'developer' ? developerToolOf(group.ruleId) : 'other';
  const Icon = tool !== 'other' ? developerToolIcons[tool] : (categoryIcons[group.category] ?? FolderOpen);
  return <Icon className="size-4" />;
}

const percent = (confidence: number) => `${Math.round(confidence * 100)}%`;

export type FindingRowProps = {
  finding: Finding;
  checked: boolean;
  onToggle?: () => void;
  onProtect?: (finding: Finding) => void;
  informational?: boolean;
};

function badgeTooltip(finding: Finding): string {
  if (finding.safetyReasons.length > 0) return finding.safetyReasons.join(' · ');
  if (finding.risk === 'protected' || finding.risk === 'blocked') return protectedReasonText(finding.risk, []);
  return finding.reason;
}

export const FindingRow = memo(function FindingRow({ finding, checked, onToggle, onProtect, informational = false }: FindingRowProps) {
  const home = useHomeFolder();
  const selectable = !informational && isActionable(finding);
  const leftAlone = finding.risk === 'protected' || finding.risk === 'blocked';
  const toggle = selectable ? onToggle : undefined;
  const reasons = finding.safetyReasons.length > 0 ? finding.safetyReasons : [NOT_RECOMMENDED];
  return (
    <div
      data-row
      tabIndex={0}
      aria-label={finding.name}
      onClick={toggle}
      onKeyDown={(event) => handleRowKeyDown(event, toggle)}
      className={cx(
        'flex items-center gap-3 border-t border-border px-4 py-2.5 outline-none first:border-t-0 focus-visible:bg-surface-hover focus-visible:shadow-[inset_2px_0_0_var(--ring)]',
        selectable && 'cursor-pointer hover:bg-surface-hover',
        checked && selectable && 'bg-accent-soft',
      )}
    >
      {!informational && (
        <SafetyCheckbox
          level={selectable || leftAlone ? finding.risk : 'protected'}
          reasons={reasons}
          checked={checked && selectable}
          onChange={() => toggle?.()}
          label={`Select ${finding.name}`}
        />
      )}
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="truncate font-medium">{finding.name}</span>
          {finding.itemCount > 1 && <span className="shrink-0 text-[12px] text-text-3">{plural(finding.itemCount, 'item', 'items')}</span>}
        </div>
        <Tooltip content={finding.path}>
          <p className="selectable truncate font-mono text-[11.5px] text-text-3">{shortenPath(finding.path, home)}</p>
        </Tooltip>
        {informational && <p className="mt-1 text-[12px] text-text-2"><CodeText text={finding.reason} /></p>}
      </div>
      <div className="flex shrink-0 items-center gap-3">
        {!informational && <span className="hidden text-[12px] text-text-2 md:inline">{actionLabel(finding.action)}</span>}
        {!informational && finding.confidence !== null && (
          <Tooltip content="Confidence">
            <span className="tabular w-9 text-right text-[12px] text-text-3">{percent(finding.confidence)}</span>
          </Tooltip>
        )}
        <Tooltip content={badgeTooltip(finding)}>
          <span className="inline-flex">
            <SafetyBadge level={finding.risk} />
          </span>
        </Tooltip>
        <span className="tabular w-16 text-right font-medium">{formatBytes(finding.sizeBytes)}</span>
        <div className="flex w-[60px] justify-end" onClick={(event) => event.stopPropagation()}>
          <IconButton
            size="sm"
            label={`Show ${finding.name} in Files`}
            icon={<FolderOpen aria-hidden className="size-3.5" />}
            onClick={() => void revealInFinder(finding.path)}
          />
          {onProtect !== undefined && !leftAlone && (
            <IconButton
              size="sm"
              label={`Protect ${finding.name} (never clean)`}
              icon={<ShieldPlus aria-hidden className="size-3.5" />}
              onClick={() => onProtect(finding)}
            />
          )}
        </div>
      </div>
    </div>
  );
});

export type FindingGroupCardProps = {
  group: FindingGroup;
  selected: ReadonlySet<string>;
  onSelectedChange: (selected: Set<string>) => void;
  onProtect?: (finding: Finding) => void;
  defaultOpen?: boolean;
};

export const FindingGroupCard = memo(function FindingGroupCard({ group, selected, onSelectedChange, onProtect, defaultOpen = false }: FindingGroupCardProps) {
  const [open, setOpen] = useState(defaultOpen);
  const [showAll, setShowAll] = useState(false);
  const selectedBytes = useMemo(() => selectionTotals(group.findings.filter(isActionable), selected).bytes, [group, selected]);
  const boxLabel = `Select all items in ${group.ruleName}`;
  const shown = showAll ? group.findings : group.findings.slice(0, ROWS_BEFORE_SHOW_ALL);
  const bodyId = `group-${group.key.replace(/[^A-Za-z0-9_-]/g, '-')}`;
  return (
    <Card className="overflow-hidden">
      <div className="flex items-center gap-3 px-4 py-3">
        {group.selectablePaths.length > 0 ? (
          <SafetyCheckbox
            level="safe"
            reasons={[]}
            checked={checkState(group.selectablePaths, selected)}
            onChange={(checked) => onSelectedChange(withGroupSelection(selected, group, checked))}
            label={boxLabel}
          />
        ) : (
          <SafetyCheckbox level="protected" reasons={['Every item in this group is protected']} checked={false} onChange={() => undefined} label={boxLabel} />
        )}
        <button
          type="button"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={() => setOpen((value) => !value)}
          className="flex min-w-0 flex-1 items-center gap-3 rounded-[8px] text-left"
        >
          <IconTile icon={groupIcon(group)} tone={riskTone[group.risk]} />
          <div className="min-w-0 flex-1">
            <div className="flex items-baseline gap-2">
              <span className="truncate text-[14px] font-semibold">{group.ruleName}</span>
              <span className="shrink-0 text-[12px] text-text-3">{plural(group.findings.length, 'item', 'items')}</span>
            </div>
            <p className="truncate text-[12px] text-text-2"><CodeText text={group.reason} /></p>
            <div className="mt-1 flex items-center gap-2 text-[12px] text-text-3">
              <span>{percent(group.confidence)} confidence</span>
              <SafetyBadge level={group.risk} />
            </div>
          </div>
          <div className="shrink-0 text-right">
            <div className="tabular text-[15px] font-semibold">{formatBytes(group.totalBytes)}</div>
            <div className={cx('text-[12px]', selectedBytes > 0 ? 'text-accent' : 'text-text-3')}>
              {selectedBytes > 0 ? `${formatBytes(selectedBytes)} selected` : 'None selected'}
            </div>
          </div>
          <ChevronDown aria-hidden className={cx('size-4 shrink-0 text-text-3 transition-transform', open && 'rotate-180')} />
        </button>
      </div>
      {open && (
        <div id={bodyId} className="border-t border-border">
          {(group.impact !== '' || group.recovery !== '') && (
            <dl className="grid gap-3 bg-surface-2 px-4 py-3 sm:grid-cols-2">
              {group.impact !== '' && (
                <div>
                  <dt className="text-[12px] font-medium text-text-2">What stops working</dt>
                  <dd className="text-[12.5px]"><CodeText text={group.impact} /></dd>
                </div>
              )}
              {group.recovery !== '' && (
                <div>
                  <dt className="text-[12px] font-medium text-text-2">How it comes back</dt>
                  <dd className="text-[12.5px]"><CodeText text={group.recovery} /></dd>
                </div>
              )}
            </dl>
          )}
          <div data-row-list className="border-t border-border">
            {shown.map((finding) => (
              <FindingRow
                key={finding.id}
                finding={finding}
                checked={selected.has(finding.path)}
                onToggle={() => onSelectedChange(toggledSelection(selected, finding.path, isActionable(finding)))}
                onProtect={onProtect}
              />
            ))}
          </div>
          {shown.length < group.findings.length && (
            <div className="border-t border-border px-4 py-2">
              <button type="button" className="text-[12.5px] font-medium text-accent hover:underline" onClick={() => setShowAll(true)}>
                Show all {formatNumber(group.findings.length)} items
              </button>
            </div>
          )}
        </div>
      )}
    </Card>
  );
});

const INFO_ROW_ESTIMATE = 76;
const INFO_EXTRA_ROWS = 8;
// The page's header and tiles take about this much of the window.
const INFO_RESERVED_HEIGHT = 330;
const INFO_MIN_HEIGHT = 200;

export function InformationalFindings({ findings }: { findings: readonly Finding[] }) {
  const maxHeight = useWindowBoundedHeight(INFO_RESERVED_HEIGHT, INFO_MIN_HEIGHT);
  if (findings.length === 0) return null;
  return (
    <section aria-labelledby="for-your-information" className="flex flex-col gap-2">
      <div>
        <h2 id="for-your-information" className="text-[15px] font-semibold">
          For your information
        </h2>
        <p className="text-text-2">Velmor doesn't remove these for you — they are managed elsewhere or need a decision only you can make.</p>
      </div>
      <Card data-row-list className="overflow-hidden">
        <VirtualList
          items={findings}
          rowKey={(finding) => finding.id}
          renderRow={(finding) => <FindingRow finding={finding} checked={false} informational />}
          estimateSize={INFO_ROW_ESTIMATE}
          overscan={INFO_EXTRA_ROWS}
          maxHeight={maxHeight}
        />
      </Card>
    </section>
  );
}
