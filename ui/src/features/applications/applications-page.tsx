// Applications: what is installed, what has not been opened in a while, and
// an uninstall that moves an application and its leftovers to the Trash.
import { AppWindow, ExternalLink, FolderOpen, RefreshCw, Search, ShieldCheck, ShieldPlus, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { toast } from 'sonner';
import { create } from 'zustand';
import { applicationsApi, type ApplicationEntry } from '../../api/applications';
import { cleanupApi } from '../../api/cleanup';
import { Badge } from '../../components/ui/badges';
import { Button, IconButton } from '../../components/ui/button';
import { SegmentedControl, TextInput } from '../../components/ui/controls';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { EmptyState } from '../../components/ui/panels';
import { IndeterminateProgress } from '../../components/ui/progress';
import { Tooltip } from '../../components/ui/tooltip';
import { cx } from '../../components/ui/tone';
import { describeError } from '../../lib/errors';
import { formatBytes, formatDate, formatNumber, formatRelativeTime, plural } from '../../lib/format';
import { revealInFinder } from '../findings/actions';
import { handleRowKeyDown } from '../findings/parts';
import { ScanResultView } from '../findings/scan-result-view';
import { useScanJob } from '../jobs/use-job';
import { AppIcon } from './app-icon';
import { countApps, filterAndSortApps, isUnusedApp, UNUSED_DAYS, uninstallBlockReason, type AppSort, type AppTab } from './app-rules';
import { UninstallDialog } from './uninstall-dialog';
import { useUninstallJob } from './use-uninstall';

// Bundle ids protected from this page, kept while its code is loaded: the
// inventory shown may predate the protection.
const useProtectedHere = create<{ ids: ReadonlySet<string>; add(id: string): void }>()((set) => ({
  ids: new Set(),
  add: (id) => set((state) => ({ ids: new Set(state.ids).add(id) })),
}));

const sortOptions = [
  { value: 'name', label: 'Name' },
  { value: 'size', label: 'Size' },
  { value: 'last_opened', label: 'Last opened' },
] as const;

const COLUMNS = 'grid grid-cols-[minmax(0,1fr)_96px_140px_auto] items-center gap-3 px-4';

async function protectApp(app: ApplicationEntry): Promise<void> {
  if (app.bundleId === null) return;
  try {
    await cleanupApi.addExclusion('application', app.bundleId, 'Protected from Applications');
    useProtectedHere.getState().add(app.bundleId);
    toast.success(`${app.name} is protected`, { description: "Velmor won't offer to uninstall or clean it." });
  } catch (reason) {
    const { title, description } = describeError(reason);
    toast.error(title, { description });
  }
}

async function openApp(path: string): Promise<void> {
  try {
    await applicationsApi.open(path);
  } catch (reason) {
    const { title, description } = describeError(reason);
    toast.error(title, { description });
  }
}

export function ApplicationsPage() {
  const scan = useScanJob<ApplicationEntry[]>('applications');
  const { start: startScan, running, jobId } = scan;
  const start = () => void startScan(() => applicationsApi.startList());
  // The first visit since the app was loaded lists the applications by itself.
  useEffect(() => {
    if (jobId === null && !running) void startScan(() => applicationsApi.startList());
    // Only the first render of a page without any inventory job starts one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const uninstall = useUninstallJob(jobId);
  const [dialogApp, setDialogApp] = useState<ApplicationEntry | null>(null);

  return (
    <PageFrame wide>
      <PageHeader
        title="Applications"
        icon={<AppWindow className="size-5" />}
        description="What's installed, what you haven't opened in a while, and a clean way to uninstall."
        actions={
          <Button icon={<RefreshCw aria-hidden className="size-3.5" />} disabled={running} onClick={start}>
            Refresh
          </Button>
        }
      />
      <div className="flex flex-col gap-4">
        {uninstall.running && (
          <Card aria-live="polite" className="flex flex-col gap-3 p-5">
            <h2 className="text-[15px] font-semibold">Moving {uninstall.runningName ?? 'the app'} to the Trash…</h2>
            <IndeterminateProgress label="Uninstalling" />
          </Card>
        )}
        <ScanResultView
          scan={scan}
          title="Looking for applications"
          findingsLabel="Apps"
          idle={
            <Card>
              <EmptyState
                icon={<AppWindow className="size-5" />}
                title="See every app on your computer"
                description="Velmor reads each app's size, version and when you last opened it."
                action={
                  <Button variant="primary" icon={<Search aria-hidden className="size-3.5" />} onClick={start}>
                    Find applications
                  </Button>
                }
              />
            </Card>
          }
          onRetry={start}
        >
          {(apps) => <ApplicationList apps={apps} removed={scan.removed} uninstalling={uninstall.running} onUninstall={setDialogApp} />}
        </ScanResultView>
      </div>
      <UninstallDialog app={dialogApp} onClose={() => setDialogApp(null)} onConfirm={uninstall.start} uninstalling={uninstall.running} />
    </PageFrame>
  );
}

type ApplicationListProps = {
  apps: readonly ApplicationEntry[];
  removed: ReadonlySet<string>;
  uninstalling: boolean;
  onUninstall: (app: ApplicationEntry) => void;
};

function ApplicationList({ apps, removed, uninstalling, onUninstall }: ApplicationListProps) {
  const protectedIds = useProtectedHere((state) => state.ids);
  const [query, setQuery] = useState('');
  const [tab, setTab] = useState<AppTab>('all');
  const [sort, setSort] = useState<AppSort>('name');
  const [now] = useState(() => Date.now());

  const shown = useMemo(
    () =>
      apps
        .filter((app) => !removed.has(app.path))
        .map((app) => (app.bundleId !== null && protectedIds.has(app.bundleId) ? { ...app, protected: true } : app)),
    [apps, removed, protectedIds],
  );
  const counts = useMemo(() => countApps(shown, now), [shown, now]);
  const rows = useMemo(() => filterAndSortApps(shown, tab, query, sort, now), [shown, tab, query, sort, now]);

  const tabs = [
    { value: 'all', label: `All ${formatNumber(counts.all)}` },
    { value: 'unused', label: `Unused ${formatNumber(counts.unused)}` },
    { value: 'app_store', label: `Flatpak & Snap ${formatNumber(counts.app_store)}` },
    { value: 'system', label: `System ${formatNumber(counts.system)}` },
  ] as const;

  return (
    <div className="flex flex-col gap-4">
      <p className="text-text-2">
        {plural(counts.installed, 'app')} you installed · {formatBytes(counts.installedBytes)}
        {counts.unused > 0 && (
          <>
            {' · '}
            {formatNumber(counts.unused)} not opened in {UNUSED_DAYS}+ days
          </>
        )}
      </p>
      <div className="flex flex-wrap items-center gap-3">
        <div className="relative w-64">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-text-3" />
          <TextInput
            aria-label="Search applications"
            placeholder="Search apps or app IDs"
            className="pl-8"
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
        </div>
        <SegmentedControl label="Filter applications" value={tab} options={tabs} onChange={setTab} />
        <div className="ml-auto flex items-center gap-2">
          <span className="text-[12px] text-text-2">Sort</span>
          <SegmentedControl label="Sort applications" value={sort} options={sortOptions} onChange={setSort} />
        </div>
      </div>
      {tab === 'unused' && counts.unused > 0 && (
        <Notice tone="accent">
          Apps you haven't opened in more than {UNUSED_DAYS}{' '}
          {"days, based on when each program was last started. Apps without a recorded last-opened date aren't included."}
        </Notice>
      )}
      <Card className="overflow-hidden">
        <div role="table" data-row-list aria-label="Applications" aria-rowcount={rows.length + 1}>
          <div role="rowgroup">
            <div role="row" className={cx(COLUMNS, 'h-9 border-b border-border bg-surface-2 text-[12px] font-medium text-text-2')}>
              <div role="columnheader">Application</div>
              <div role="columnheader" className="text-right">
                Size
              </div>
              <div role="columnheader">Last opened</div>
              <div role="columnheader" className="text-right">
                Actions
              </div>
            </div>
          </div>
          <div role="rowgroup">
            {rows.map((app) => (
              <ApplicationRow
                key={app.path}
                app={app}
                unused={isUnusedApp(app, now)}
                protectedHere={app.bundleId !== null && protectedIds.has(app.bundleId)}
                uninstalling={uninstalling}
                onUninstall={onUninstall}
                now={now}
              />
            ))}
          </div>
        </div>
        {rows.length === 0 &&
          (query.trim() !== '' ? (
            <EmptyState icon={<Search className="size-5" />} title="No apps match your search" description="Try a different name or app ID." />
          ) : (
            <EmptyState icon={<AppWindow className="size-5" />} title="No apps in this view" />
          ))}
      </Card>
    </div>
  );
}

type ApplicationRowProps = {
  app: ApplicationEntry;
  unused: boolean;
  protectedHere: boolean;
  uninstalling: boolean;
  onUninstall: (app: ApplicationEntry) => void;
  now: number;
};

function ApplicationRow({ app, unused, protectedHere, uninstalling, onUninstall, now }: ApplicationRowProps) {
  const blockReason = uninstallBlockReason(app, protectedHere);
  const isProtected = app.protected || protectedHere;
  return (
    <div
      role="row"
      data-row
      tabIndex={0}
      aria-label={app.name}
      onKeyDown={(event) => handleRowKeyDown(event)}
      className={cx(COLUMNS, 'min-h-[56px] border-b border-border py-2 outline-none last:border-b-0 focus-visible:shadow-[inset_2px_0_0_var(--ring)]')}
    >
      <div role="cell" className="flex min-w-0 items-center gap-3">
        <AppIcon path={app.path} size={34} />
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="truncate font-medium">{app.name}</span>
            {app.version !== null && <span className="text-[12px] text-text-3">{app.version}</span>}
            {app.isAppStore && <Badge tone="accent">{'Flatpak & Snap'}</Badge>}
            {app.isSystem && <Badge>System</Badge>}
            {isProtected && !app.isSystem && <Badge tone="success">Protected</Badge>}
            {unused && <Badge tone="warning">Unused</Badge>}
          </div>
          <Tooltip content={app.path}>
            <span className="block truncate font-mono text-[12px] text-text-3">{app.bundleId ?? app.path}</span>
          </Tooltip>
        </div>
      </div>
      <div role="cell" className="tabular text-right font-medium">
        {formatBytes(app.sizeBytes)}
      </div>
      <div role="cell" className="text-text-2">
        {app.lastOpened !== null ? (
          <Tooltip content={formatDate(app.lastOpened)}>
            <span>{formatRelativeTime(app.lastOpened, now)}</span>
          </Tooltip>
        ) : (
          <Tooltip content="Linux hasn't recorded when this app was last opened">
            <span>Unknown</span>
          </Tooltip>
        )}
      </div>
      <div role="cell" className="flex items-center justify-end gap-0.5">
        <IconButton size="sm" label={`Open ${app.name}`} icon={<ExternalLink aria-hidden className="size-3.5" />} onClick={() => void openApp(app.path)} />
        <IconButton
          size="sm"
          label={`Show ${app.name} in Files`}
          icon={<FolderOpen aria-hidden className="size-3.5" />}
          onClick={() => void revealInFinder(app.path)}
        />
        <IconButton
          size="sm"
          label={isProtected ? `${app.name} is protected` : `Protect ${app.name}`}
          disabled={isProtected || app.bundleId === null}
          icon={isProtected ? <ShieldCheck aria-hidden className="size-3.5" /> : <ShieldPlus aria-hidden className="size-3.5" />}
          onClick={() => void protectApp(app)}
        />
        {blockReason !== null ? (
          <Tooltip content={blockReason}>
            <span className="inline-flex" tabIndex={0}>
              <Button size="sm" variant="danger-soft" disabled aria-label={`Uninstall ${app.name} unavailable: ${blockReason}`} icon={<Trash2 aria-hidden className="size-3.5" />}>
                Uninstall
              </Button>
            </span>
          </Tooltip>
        ) : (
          <Button size="sm" variant="danger-soft" disabled={uninstalling} icon={<Trash2 aria-hidden className="size-3.5" />} onClick={() => onUninstall(app)}>
            Uninstall
          </Button>
        )}
      </div>
    </div>
  );
}
