// Old Files: files not opened or modified for a chosen number of days. Old
// is not the same as unneeded, so nothing is chosen for the user.
import { AlertTriangle, FileClock, RefreshCw, Search } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';
import { scansApi, type FileEntry } from '../../api/scans';
import { RootPicker } from '../../components/root-picker';
import { SafetyBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SegmentedControl, TextInput } from '../../components/ui/controls';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { EmptyState } from '../../components/ui/panels';
import { HoverTooltip } from '../../components/ui/tooltip';
import { useUserFolders } from '../../lib/app-info';
import { formatDate } from '../../lib/format';
import { useCleanupFlow } from '../cleanup/cleanup-flow';
import type { FileTableProps } from '../findings/file-table';
import { OptionField, ScanOptionsCard } from '../findings/parts';
import { ScanResultView } from '../findings/scan-result-view';
import { isSelectable, protectedReasonText } from '../findings/selection';
import { useAutostart } from '../jobs/use-autostart';
import { donePaths, useScanJob } from '../jobs/use-job';
import { FileResults } from './file-results';
import { OptionsPlaceholder, useScanSettings } from './scan-page-parts';
import {
  ageChoices,
  initialAge,
  isAgeValid,
  oldFilesDefaultRoots,
  oldFilesFooter,
  oldMinSizeBytes,
  olderThanDays,
  oldSizeChoices,
  type AgeOption,
  type OldSizeChoice,
} from './scan-options';


type Edits = { roots?: string[]; age?: AgeOption; size?: OldSizeChoice };

const oldHint = (count: number) => (count === 0 ? "Select files you're sure you no longer need" : undefined);

// The modification date where Risk would stand; a file that cannot be chosen
// shows why instead.
const modifiedColumn: FileTableProps['extraColumn'] = {
  header: 'Modified',
  cell: (file) =>
    isSelectable(file.safety) ? (
      <HoverTooltip content={`Modified ${formatDate(file.modifiedAt)}`}>
        <span className="text-text-2">{formatDate(file.modifiedAt)}</span>
      </HoverTooltip>
    ) : (
      <HoverTooltip content={protectedReasonText(file.safety, file.safetyReasons)}>
        <span className="inline-flex">
          <SafetyBadge level={file.safety} />
        </span>
      </HoverTooltip>
    ),
};
const oldTable = { dateField: 'accessedAt', extraColumn: modifiedColumn } as const;

export function OldFilesPage() {
  const folders = useUserFolders();
  const settings = useScanSettings();
  const [edits, setEdits] = useState<Edits>({});
  const defaultRoots = useMemo(() => oldFilesDefaultRoots(folders), [folders]);
  const roots = edits.roots ?? defaultRoots;
  const age = edits.age ?? initialAge(settings.scanning);
  const size = edits.size ?? '1';
  const includeHidden = settings.scanning?.includeHiddenFiles ?? false;
  const days = olderThanDays(age);
  const minSizeBytes = oldMinSizeBytes(size);

  const scan = useScanJob<FileEntry[]>('old_files');
  const { start: startScan, running, completed, markRemoved, jobId } = scan;
  const canStart = settings.loaded && roots.length > 0 && isAgeValid(age) && !running;
  const start = useCallback(() => {
    if (canStart) void startScan(() => scansApi.startOldFiles({ roots, olderThanDays: days, minSizeBytes, includeHidden }));
  }, [canStart, startScan, roots, days, minSizeBytes, includeHidden]);
  useAutostart('old_files', settings.loaded && roots.length > 0, running, start);
  const flow = useCleanupFlow('old_files', (operation) => markRemoved(donePaths(operation)));

  const customInvalid = age.choice === 'custom' && !isAgeValid(age);
  return (
    <PageFrame wide>
      <PageHeader
        title="Old Files"
        icon={<FileClock className="size-5" />}
        description="Files you haven't opened or changed in a long time."
        actions={
          completed && !running && settings.failure === null ? (
            <Button icon={<RefreshCw aria-hidden className="size-3.5" />} disabled={!canStart} onClick={start}>
              Scan again
            </Button>
          ) : undefined
        }
      />
      <div className="flex flex-col gap-4">
        <Notice tone="warning" icon={<AlertTriangle />}>
          <strong>Old doesn't mean unneeded — every file needs your review.</strong> Tax records, contracts and family photos are often old and
          irreplaceable. Nothing here is selected for you.
        </Notice>
        {settings.failure ?? (
          <>
            {!settings.loaded ? (
              <OptionsPlaceholder />
            ) : (
              <ScanOptionsCard
                footer={
                  <>
                    <p className="min-w-0 flex-1 text-[12.5px] text-text-2">{oldFilesFooter(roots, days, minSizeBytes)}</p>
                    <Button variant="primary" icon={<Search aria-hidden className="size-3.5" />} disabled={!canStart} loading={running} onClick={start}>
                      Find old files
                    </Button>
                  </>
                }
              >
                <RootPicker roots={roots} onChange={(next) => setEdits((previous) => ({ ...previous, roots: next }))} />
                <div className="flex flex-wrap gap-6">
                  <OptionField label="Not used for">
                    <div className="flex items-center gap-2">
                      <SegmentedControl
                        label="Minimum age"
                        value={age.choice}
                        options={ageChoices}
                        onChange={(choice) => setEdits((previous) => ({ ...previous, age: { ...age, choice } }))}
                      />
                      {age.choice === 'custom' && (
                        <>
                          <TextInput
                            type="number"
                            min={1}
                            step={1}
                            aria-label="Custom age in days"
                            aria-invalid={customInvalid || undefined}
                            className="w-24"
                            value={age.custom}
                            onChange={(event) => setEdits((previous) => ({ ...previous, age: { ...age, custom: event.target.value } }))}
                          />
                          <span className="text-text-2">days</span>
                        </>
                      )}
                    </div>
                  </OptionField>
                  <OptionField label="Minimum size">
                    <SegmentedControl label="Minimum file size" value={size} options={oldSizeChoices} onChange={(choice) => setEdits((previous) => ({ ...previous, size: choice }))} />
                  </OptionField>
                </div>
              </ScanOptionsCard>
            )}
            <ScanResultView
              scan={scan}
              title="Looking for old files"
              findingsLabel="Old files"
              idle={
                <Card>
                  <EmptyState
                    icon={<FileClock className="size-5" />}
                    title="Rediscover forgotten files"
                    description="Scan to list files that haven't been opened or modified for a while, largest first."
                  />
                </Card>
              }
              onRetry={start}
            >
              {(files) => (
                <FileResults
                  jobId={jobId ?? ''}
                  files={files}
                  removed={scan.removed}
                  empty={{ title: 'No old files found', description: 'Everything in these folders has been used recently.' }}
                  onReview={flow.open}
                  reviewing={flow.running}
                  onRescan={start}
                  rescanDisabled={!canStart}
                  hint={oldHint}
                  table={oldTable}
                />
              )}
            </ScanResultView>
          </>
        )}
      </div>
      {flow.dialog}
    </PageFrame>
  );
}
