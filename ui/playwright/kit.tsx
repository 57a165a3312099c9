// Test-only page: the UI kit in the states the browser tests look at. Built
// into test-artifacts/, never into dist/.
import { QueryClientProvider } from '@tanstack/react-query';
import { HardDrive, ShieldCheck, Trash2 } from 'lucide-react';
import { StrictMode, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import type { JobProgress } from '../src/api/jobs';
import { RootPicker } from '../src/components/root-picker';
import { ScanProgress } from '../src/components/scan-progress';
import { Badge, SafetyBadge, SeverityBadge, ShortcutKeys, StatusPill } from '../src/components/ui/badges';
import { Button, IconButton } from '../src/components/ui/button';
import { Checkbox, SegmentedControl, Switch, TextInput } from '../src/components/ui/controls';
import { ConfirmDialog, Modal, TypedConfirmDialog } from '../src/components/ui/dialogs';
import { Card, CardBody, CardHeader, Logo, PageFrame, PageHeader, SettingRow, StatTile } from '../src/components/ui/frames';
import { Callout, EmptyState, ErrorState, InlineError, NotYetAvailablePanel } from '../src/components/ui/panels';
import { IndeterminateProgress, ProgressBar, ScoreRing, SegmentBar, SkeletonList } from '../src/components/ui/progress';
import { FilterChips, Notice } from '../src/components/ui/notice';
import type { FileEntry, SafetyLevel } from '../src/api/scans';
import { FileTable } from '../src/features/findings/file-table';
import { VelmorError } from '../src/lib/bridge';
import { createQueryClient } from '../src/lib/query-client';
import './kit.css';

const running: JobProgress = {
  jobId: 'j1',
  kind: 'duplicates',
  phase: 'hashing candidates',
  filesScanned: 48_210,
  bytesScanned: 12_400_000_000,
  findings: 311,
  errors: 3,
  currentPath: '/home/you/Pictures/2024/IMG_0042.jpg',
  elapsedMs: 65_000,
  estimatedRemainingMs: 35_000,
  paused: false,
  done: false,
};

function Dialogs() {
  const [typed, setTyped] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [modal, setModal] = useState(false);
  const [confirmed, setConfirmed] = useState(0);
  return (
    <Card>
      <CardHeader title="Dialogs" subtitle={`Confirmed ${confirmed} time(s)`} />
      <CardBody className="flex gap-2">
        <Button variant="danger" icon={<Trash2 aria-hidden className="size-3.5" />} onClick={() => setTyped(true)}>
          Delete permanently
        </Button>
        <Button onClick={() => setConfirm(true)}>Ask first</Button>
        <Button variant="ghost" onClick={() => setModal(true)}>Show details</Button>
        <BusyDialog />
        <TypedConfirmDialog
          open={typed}
          onOpenChange={setTyped}
          title="Delete 3 quarantined files"
          description="The files are erased from the quarantine folder."
          confirmLabel="Delete forever"
          onConfirm={() => {
            setConfirmed((count) => count + 1);
            setTyped(false);
          }}
        />
        <ConfirmDialog open={confirm} onOpenChange={setConfirm} title="Move to Trash?" description="12 items, 1.2 GB." onConfirm={() => setConfirm(false)} />
        <Modal open={modal} onOpenChange={setModal} title="Details">
          <p>Nothing else to see.</p>
        </Modal>
      </CardBody>
    </Card>
  );
}

// 5,000 files over every kind and level, so the table has to virtualise.
const KINDS = ['document', 'image', 'video', 'audio', 'archive', 'installer', 'code', 'disk_image', 'application', 'other'];
const LEVELS: SafetyLevel[] = ['safe', 'review', 'safe', 'protected', 'blocked'];
const manyFiles: FileEntry[] = Array.from({ length: 5000 }, (_, index) => ({
  path: `/home/you/Files/${index % 40}/file-${index}.bin`,
  name: `file-${index}.bin`,
  parent: `/home/you/Files/${index % 40}`,
  kind: KINDS[index % KINDS.length] ?? 'other',
  sizeBytes: 1_000_000 + ((index * 7919) % 5000) * 1000,
  modifiedAt: 1_700_000_000 - index * 3600,
  accessedAt: 1_700_000_000 - index * 7200,
  createdAt: 1_600_000_000,
  safety: LEVELS[index % LEVELS.length] ?? 'safe',
  safetyReasons: index % LEVELS.length === 3 ? ['Inside a protected folder'] : [],
}));

function Files() {
  const [kind, setKind] = useState('all');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const shown = useMemo(() => (kind === 'all' ? manyFiles : manyFiles.filter((file) => file.kind === kind)), [kind]);
  return (
    <Card className="col-span-2 flex flex-col gap-3 p-4" data-testid="file-table-card">
      <Notice action={<Button size="sm">Open</Button>}>
        <span data-testid="selected-count">{selected.size}</span> selected
      </Notice>
      <FilterChips
        label="Kind"
        value={kind}
        onChange={setKind}
        options={[
          { value: 'all', label: 'All', count: manyFiles.length },
          { value: 'video', label: 'Videos', count: manyFiles.filter((file) => file.kind === 'video').length },
        ]}
      />
      <FileTable files={shown} selected={selected} onSelectedChange={setSelected} />
    </Card>
  );
}

function BusyDialog() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button onClick={() => setOpen(true)}>Start busy work</Button>
      <ConfirmDialog open={open} onOpenChange={setOpen} title="Working" busy loading onConfirm={() => undefined}>
        <p>Moving items…</p>
      </ConfirmDialog>
    </>
  );
}

function Controls() {
  const [theme, setTheme] = useState<'system' | 'light' | 'dark'>('system');
  const [minimum, setMinimum] = useState<'any' | '1' | '100'>('any');
  const [on, setOn] = useState(true);
  const [ticked, setTicked] = useState<boolean | 'indeterminate'>('indeterminate');
  const [roots, setRoots] = useState(['/home/you/Downloads', '/home/you/Desktop']);
  return (
    <Card>
      <CardHeader title="Controls" />
      <CardBody>
        <SettingRow
          label="Appearance"
          description="Follow the system or pick one."
          control={
            <SegmentedControl
              label="Appearance"
              value={theme}
              onChange={setTheme}
              options={[
                { value: 'system', label: 'System' },
                { value: 'light', label: 'Light' },
                { value: 'dark', label: 'Dark' },
              ]}
            />
          }
        />
        <SettingRow
          label="Minimum size"
          control={
            <SegmentedControl
              label="Minimum size"
              value={minimum}
              onChange={setMinimum}
              options={[
                { value: 'any', label: 'Any' },
                { value: '1', label: '1 MB' },
                { value: '100', label: 'Larger than 100 MB' },
              ]}
            />
          }
        />
        <SettingRow label="Lock on sleep" control={<Switch label="Lock on sleep" checked={on} onChange={setOn} />} />
        <SettingRow label="Select all" control={<Checkbox label="Select all" checked={ticked} onChange={setTicked} />} />
        <SettingRow label="Model" control={<TextInput aria-label="Model" defaultValue="claude" />} />
        <RootPicker roots={roots} onChange={setRoots} />
        <div className="mt-3 flex flex-wrap items-center gap-2">
          {(['primary', 'secondary', 'ghost', 'soft', 'danger', 'danger-soft'] as const).map((variant) => (
            <Button key={variant} variant={variant}>
              {variant}
            </Button>
          ))}
          <Button loading>Saving</Button>
          <IconButton label="Reveal in folder" icon={<HardDrive aria-hidden className="size-4" />} />
        </div>
      </CardBody>
    </Card>
  );
}

function Kit() {
  return (
    <div>
      <PageFrame>
        <PageHeader title="UI kit" description="Every piece in one place, for the browser tests." icon={<Logo size={24} />} actions={<ShortcutKeys keys={['Ctrl', 'K']} />} />
        <div className="grid grid-cols-2 gap-4">
          <Dialogs />
          <Controls />
          <ScanProgress title="Duplicates" progress={running} onPause={() => undefined} onResume={() => undefined} onCancel={() => undefined} findingsLabel="Groups" />
          <ScanProgress title="Smart Clean" progress={{ ...running, estimatedRemainingMs: null, errors: 0, currentPath: null }} paused onPause={() => undefined} onResume={() => undefined} />
          <Card className="flex items-center justify-around p-4">
            <ScoreRing value={86}><span className="tabular text-[28px] font-semibold">86</span></ScoreRing>
            <ScoreRing value={64} size={96} />
            <ScoreRing value={31} size={96} />
            <ScoreRing value={null} size={96} />
          </Card>
          <Card className="flex flex-col gap-3 p-4">
            <ProgressBar value={42} label="Progress" />
            <IndeterminateProgress label="Working" />
            <SegmentBar total={100} segments={[{ id: 'a', label: 'Apps', value: 40, color: 'var(--accent)' }, { id: 'p', label: 'Photos', value: 25, color: 'var(--success)' }, { id: 'o', label: 'Other', value: 15, color: 'var(--warning)' }]} />
            <div className="flex flex-wrap gap-1.5">
              <SafetyBadge level="safe" /><SafetyBadge level="review" /><SafetyBadge level="protected" /><SafetyBadge level="blocked" />
              <SeverityBadge severity="info" /><SeverityBadge severity="medium" /><SeverityBadge severity="critical" />
              <Badge tone="violet">violet</Badge>
              <StatusPill tone="success" icon={<ShieldCheck />}>Protected</StatusPill>
            </div>
          </Card>
          <StatTile icon={<HardDrive className="size-4" />} value="128 GB" label="Free space" detail="of 512 GB" onClick={() => undefined} />
          <StatTile icon={<ShieldCheck className="size-4" />} tone="success" value="0" label="Threats" loading />
          <Callout tone="warning" title="Review first">Some items need a look.</Callout>
          <Callout tone="danger" title="Couldn't move">The disk is full.</Callout>
          <NotYetAvailablePanel feature="Real-time protection" description="Coming in a later version." />
          <InlineError error={new VelmorError('DecryptionFailed', 'x')} />
          <Card><ErrorState error={new VelmorError('NotFound', 'x')} onRetry={() => undefined} /></Card>
          <Card><ErrorState error={new VelmorError('DesktopRuntimeRequired', 'x')} onRetry={() => undefined} /></Card>
          <Card><EmptyState icon={<Trash2 className="size-5" />} title="Nothing to clean" description="Run a scan to find clutter." action={<Button variant="primary">Scan now</Button>} /></Card>
          <Card className="p-4"><SkeletonList rows={3} /></Card>
          <Files />
          <div data-testid="spinner" className="size-4 animate-spin rounded-full border-2 border-accent border-t-transparent" />
        </div>
      </PageFrame>
    </div>
  );
}

const root = document.getElementById('root');
if (root === null) throw new Error('the page has no #root element');
createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={createQueryClient()}>
      <Kit />
      <Toaster />
    </QueryClientProvider>
  </StrictMode>,
);
