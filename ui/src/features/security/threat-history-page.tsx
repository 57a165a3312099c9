// Threat History: the security event log, newest first, grouped by day and
// filtered by type, severity and a search text.
import { useQuery } from '@tanstack/react-query';
import { Archive, FileKey, History, Info, ScanSearch, Search, ShieldAlert } from 'lucide-react';
import { memo, useMemo, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import type { SecurityEvent, Severity } from '../../api/security';
import { SeverityBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Select } from '../../components/ui/choice';
import { SegmentedControl, TextInput } from '../../components/ui/controls';
import { Card, IconTile, PageFrame, PageHeader } from '../../components/ui/frames';
import { EmptyState, ErrorState } from '../../components/ui/panels';
import { SkeletonList } from '../../components/ui/progress';
import type { Tone } from '../../components/ui/tone';
import { useWindowBoundedHeight, VirtualList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { formatNumber, shortenPath } from '../../lib/format';
import { threatHistoryQuery } from './queries';
import { dayHeading, dayKey, eventGroup, formatTime, groupEventsByDay, type DayGroup, type ThreatEventGroup } from './security-meta';
import { CodeText } from '../../components/ui/code-text';

export const HISTORY_LIMIT = 500;

export type EventTypeFilter = Exclude<ThreatEventGroup, 'other'> | 'all';
export type SeverityFilter = Severity | 'all';
export type HistoryFilters = { type: EventTypeFilter; severity: SeverityFilter; search: string };

export const noFilters: HistoryFilters = { type: 'all', severity: 'all', search: '' };

export function filtersActive(filters: HistoryFilters): boolean {
  return filters.type !== 'all' || filters.severity !== 'all' || filters.search.trim() !== '';
}

export function filterEvents(events: readonly SecurityEvent[], filters: HistoryFilters): readonly SecurityEvent[] {
  if (!filtersActive(filters)) return events;
  const needle = filters.search.trim().toLowerCase();
  return events.filter(
    (event) =>
      (filters.type === 'all' || eventGroup(event.kind) === filters.type) &&
      (filters.severity === 'all' || event.severity === filters.severity) &&
      (needle === '' || [event.title, event.detail, event.path].some((text) => text?.toLowerCase().includes(needle))),
  );
}

export function historyCountLine(shown: number, total: number, active: boolean): string {
  const count = active ? `${formatNumber(shown)} of ${formatNumber(total)} events` : `${formatNumber(total)} events`;
  return total >= HISTORY_LIMIT ? `${count} · showing the most recent ${HISTORY_LIMIT}` : count;
}

const EventGroupIcons: Record<ThreatEventGroup, [ReactNode, Tone]> = {
  detections: [<ShieldAlert key="d" className="size-4" />, 'danger'],
  quarantine: [<Archive key="q" className="size-4" />, 'accent'],
  scans: [<ScanSearch key="s" className="size-4" />, 'neutral'],
  definitions: [<FileKey key="f" className="size-4" />, 'violet'],
  other: [<Info key="o" className="size-4" />, 'neutral'],
};
const toneOverrides: Record<string, Tone> = { definitions_rejected: 'danger', restored: 'warning' };

const typeOptions: readonly { value: EventTypeFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'detections', label: 'Detections' },
  { value: 'quarantine', label: 'Quarantine' },
  { value: 'scans', label: 'Scans' },
  { value: 'definitions', label: 'Definitions' },
];
const severityOptions: readonly { value: SeverityFilter; label: string }[] = [
  { value: 'all', label: 'All severities' },
  { value: 'critical', label: 'Critical' },
  { value: 'high', label: 'High' },
  { value: 'medium', label: 'Medium' },
  { value: 'low', label: 'Low' },
  { value: 'info', label: 'Info' },
];

// Up to this many events the days are sections with sticky headings; more
// are virtualised in one scroll area, each day's heading a row of its own.
const PLAIN_LIST_LIMIT = 200;
const ROW_ESTIMATE = 64;
const EXTRA_ROWS = 8;
const LIST_RESERVED_HEIGHT = 300;
const LIST_MIN_HEIGHT = 320;

type HistoryRow = { kind: 'day'; key: string; index: number } | { kind: 'event'; event: SecurityEvent };

function flattenGroups(groups: readonly DayGroup<SecurityEvent>[]): HistoryRow[] {
  return groups.flatMap((group, index): HistoryRow[] => [
    { kind: 'day', key: group.key, index },
    ...group.events.map((event): HistoryRow => ({ kind: 'event', event })),
  ]);
}

const dayText = (key: string, now: Date) => (key === 'unknown' ? 'Unknown date' : dayHeading(key, now));

export function ThreatHistoryPage() {
  const history = useQuery(threatHistoryQuery(HISTORY_LIMIT));
  const [filters, setFilters] = useState<HistoryFilters>(noFilters);
  const events = useMemo(() => history.data ?? [], [history.data]);
  const shown = useMemo(() => filterEvents(events, filters), [events, filters]);
  const groups = useMemo(() => groupEventsByDay(shown), [shown]);
  const rows = useMemo(() => (shown.length > PLAIN_LIST_LIMIT ? flattenGroups(groups) : []), [shown.length, groups]);
  const listHeight = useWindowBoundedHeight(LIST_RESERVED_HEIGHT, LIST_MIN_HEIGHT);
  const active = filtersActive(filters);
  const clear = () => setFilters(noFilters);
  const home = useHomeFolder();
  const now = new Date();

  return (
    <PageFrame>
      <PageHeader
        title="Threat History"
        icon={<History className="size-5" />}
        description="Every scan, detection, quarantine action and definition update recorded by Velmor Shield."
      />
      <div className="flex flex-col gap-4">
        <div className="flex flex-wrap items-center gap-2">
          <SegmentedControl label="Event type" value={filters.type} onChange={(type) => setFilters({ ...filters, type })} options={typeOptions} />
          <Select
            label="Severity"
            width={150}
            value={filters.severity}
            onChange={(severity) => setFilters({ ...filters, severity })}
            options={severityOptions}
          />
          <span className="relative min-w-[220px] flex-1">
            <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-text-3" />
            <TextInput
              type="search"
              aria-label="Search history"
              placeholder="Search titles, details or paths"
              style={{ paddingLeft: 30 }}
              value={filters.search}
              onChange={(event) => setFilters({ ...filters, search: event.target.value })}
            />
          </span>
          {active && (
            <Button variant="ghost" onClick={clear}>
              Clear filters
            </Button>
          )}
        </div>
        {history.isSuccess && (
          <p aria-live="polite" className="text-[12.5px] text-text-3">
            {historyCountLine(shown.length, events.length, active)}
          </p>
        )}
        {history.isPending ? (
          <Card className="p-4">
            <SkeletonList rows={6} />
          </Card>
        ) : history.isError ? (
          <Card>
            <ErrorState error={history.error} onRetry={() => void history.refetch()} />
          </Card>
        ) : events.length === 0 ? (
          <Card>
            <EmptyState
              icon={<History className="size-5" />}
              title="No security activity yet"
              description="Run a Malware Scan to start building your history. Scans, detections and quarantine actions will appear here."
              action={
                <Link
                  to="/protect/scan"
                  className="inline-flex h-8 items-center gap-1.5 rounded-[7px] bg-accent px-3 text-[13px] font-medium text-on-accent hover:opacity-90"
                >
                  Run a Malware Scan
                </Link>
              }
            />
          </Card>
        ) : shown.length === 0 ? (
          <Card>
            <EmptyState
              icon={<Search className="size-5" />}
              title="No events match your filters"
              description="Try a different type, severity or search term."
              action={<Button onClick={clear}>Clear filters</Button>}
            />
          </Card>
        ) : shown.length > PLAIN_LIST_LIMIT ? (
          <Card className="overflow-hidden">
            <VirtualList
              role="list"
              aria-label="Security events"
              items={rows}
              rowKey={(row) => (row.kind === 'day' ? `day-${row.key}-${row.index}` : row.event.id)}
              renderRow={(row) => (row.kind === 'day' ? <DayRow text={dayText(row.key, now)} /> : <EventRow event={row.event} home={home} />)}
              stickyHeader={(first) => {
                const row = rows[first];
                return row === undefined ? null : <DayRow text={dayText(row.kind === 'day' ? row.key : dayKey(row.event.createdAt), now)} presentational />;
              }}
              estimateSize={ROW_ESTIMATE}
              overscan={EXTRA_ROWS}
              maxHeight={listHeight}
            />
          </Card>
        ) : (
          groups.map((group, index) => (
            <section key={`${group.key}-${index}`} className="flex flex-col gap-2">
              <h2 className="sticky top-0 z-[1] bg-bg py-1 text-[11px] font-semibold tracking-wide text-text-3 uppercase">{dayText(group.key, now)}</h2>
              <Card>
                <ol className="divide-y divide-border">
                  {group.events.map((event) => (
                    <EventRow key={event.id} event={event} home={home} />
                  ))}
                </ol>
              </Card>
            </section>
          ))
        )}
      </div>
    </PageFrame>
  );
}

function DayRow({ text, presentational = false }: { text: string; presentational?: boolean }) {
  const Element = presentational ? 'div' : 'h2';
  return (
    <Element className="border-b border-border bg-surface-2 px-4 py-1.5 text-[11px] font-semibold tracking-wide text-text-3 uppercase">{text}</Element>
  );
}

const EventRow = memo(function EventRow({ event, home }: { event: SecurityEvent; home: string | undefined }) {
  const [icon, groupTone] = EventGroupIcons[eventGroup(event.kind)];
  const tone = toneOverrides[event.kind] ?? groupTone;
  return (
    <li className="flex items-start gap-3 px-4 py-3">
      <IconTile icon={icon} tone={tone} />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="font-medium">{event.title}</span>
          <SeverityBadge severity={event.severity} />
        </div>
        {event.detail !== null && event.detail !== '' && <p className="text-[12.5px] text-text-2"><CodeText text={event.detail} /></p>}
        {event.path !== null && event.path !== '' && (
          <span title={event.path} className="font-mono text-[12px] break-all text-text-3 select-text">
            {shortenPath(event.path, home)}
          </span>
        )}
      </div>
      <time dateTime={event.createdAt} className="shrink-0 text-[12px] text-text-3 tabular-nums">
        {formatTime(event.createdAt)}
      </time>
    </li>
  );
});
