// Large Files: the biggest files in the folders the user picks, for the user
// to judge one by one.
import { HardDrive, RefreshCw, Search } from 'lucide-react';
import { useCallback, useState } from 'react';
import { scansApi, type FileEntry } from '../../api/scans';
import { RootPicker } from '../../components/root-picker';
import { Button } from '../../components/ui/button';
import { SegmentedControl, Switch, TextInput } from '../../components/ui/controls';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { EmptyState } from '../../components/ui/panels';
import { OptionField, plural, ScanOptionsCard } from '../findings/parts';
import { ScanResultView } from '../findings/scan-result-view';
import { useCleanupFlow } from '../cleanup/cleanup-flow';
import { useAutostart } from '../jobs/use-autostart';
import { donePaths, useScanJob } from '../jobs/use-job';
import { FileResults } from './file-results';
import { OptionsPlaceholder, useScanSettings } from './scan-page-parts';
import { initialLargeSize, isLargeSizeValid, largeFilesFooter, largeMinSizeBytes, largeSizeChoices, type LargeSizeOption } from './scan-options';

const NO_FOLDERS: string[] = [];

type Edits = { roots?: string[]; size?: LargeSizeOption; includeHidden?: boolean };

const largeHint = (_count: number, hidden: number) => (hidden > 0 ? `${plural(hidden, 'file', 'files')} hidden by filter` : undefined);

export function LargeFilesPage() {
  const settings = useScanSettings();
  const [edits, setEdits] = useState<Edits>({});
  const roots = edits.roots ?? settings.scanning?.largeFileRoots ?? NO_FOLDERS;
  const size = edits.size ?? initialLargeSize(settings.scanning);
  const includeHidden = edits.includeHidden ?? settings.scanning?.includeHiddenFiles ?? false;
  const minSizeBytes = largeMinSizeBytes(size);

  const scan = useScanJob<FileEntry[]>('large_files');
  const { start: startScan, running, completed, markRemoved, jobId } = scan;
  const canStart = settings.loaded && roots.length > 0 && isLargeSizeValid(size) && !running;
  const start = useCallback(() => {
    if (canStart) void startScan(() => scansApi.startLargeFiles({ roots, minSizeBytes, includeHidden }));
  }, [canStart, startScan, roots, minSizeBytes, includeHidden]);
  useAutostart('large_files', settings.loaded && roots.length > 0, running, start);
  const flow = useCleanupFlow('large_files', (operation) => markRemoved(donePaths(operation)));

  const header = (
    <PageHeader
      title="Large Files"
      icon={<HardDrive className="size-5" />}
      description="The biggest files in the folders you choose, so you can decide what's worth keeping."
      actions={
        completed && !running && settings.failure === null ? (
          <Button icon={<RefreshCw aria-hidden className="size-3.5" />} disabled={!canStart} onClick={start}>
            Scan again
          </Button>
        ) : undefined
      }
    />
  );
  if (settings.failure !== null) {
    return (
      <PageFrame wide>
        {header}
        {settings.failure}
      </PageFrame>
    );
  }

  const customInvalid = size.choice === 'custom' && !isLargeSizeValid(size);
  return (
    <PageFrame wide>
      {header}
      <div className="flex flex-col gap-4">
        {!settings.loaded ? (
          <OptionsPlaceholder />
        ) : (
          <ScanOptionsCard
            footer={
              <>
                <p className="min-w-0 flex-1 text-[12.5px] text-text-2">{largeFilesFooter(roots, minSizeBytes)}</p>
                <Button variant="primary" icon={<Search aria-hidden className="size-3.5" />} disabled={!canStart} loading={running} onClick={start}>
                  Find large files
                </Button>
              </>
            }
          >
            <RootPicker roots={roots} onChange={(next) => setEdits((previous) => ({ ...previous, roots: next }))} />
            <div className="flex flex-wrap gap-6">
              <OptionField label="Minimum size">
                <div className="flex items-center gap-2">
                  <SegmentedControl
                    label="Minimum file size"
                    value={size.choice}
                    options={largeSizeChoices}
                    onChange={(choice) => setEdits((previous) => ({ ...previous, size: { ...size, choice } }))}
                  />
                  {size.choice === 'custom' && (
                    <>
                      <TextInput
                        type="number"
                        min={1}
                        aria-label="Custom minimum size in megabytes"
                        aria-invalid={customInvalid || undefined}
                        className="w-24"
                        value={size.custom}
                        onChange={(event) => setEdits((previous) => ({ ...previous, size: { ...size, custom: event.target.value } }))}
                      />
                      <span className="text-text-2">MB</span>
                    </>
                  )}
                </div>
              </OptionField>
              <OptionField label="Hidden files">
                <label className="flex h-8 items-center gap-2">
                  <Switch label="Include hidden files" checked={includeHidden} onChange={(checked) => setEdits((previous) => ({ ...previous, includeHidden: checked }))} />
                  <span>Include</span>
                </label>
              </OptionField>
            </div>
          </ScanOptionsCard>
        )}
        <ScanResultView
          scan={scan}
          title="Looking for large files"
          findingsLabel="Large files"
          idle={
            <Card>
              <EmptyState
                icon={<HardDrive className="size-5" />}
                title="See what's taking up space"
                description="Choose folders and a size, then scan. Results are sorted by size, and every file stays put until you choose otherwise."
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
              empty={{ title: 'No large files found', description: 'Nothing in these folders is above the size you chose. Try a smaller size or add more folders.' }}
              onReview={flow.open}
              reviewing={flow.running}
              onRescan={start}
              rescanDisabled={!canStart}
              hint={largeHint}
            />
          )}
        </ScanResultView>
      </div>
      {flow.dialog}
    </PageFrame>
  );
}
