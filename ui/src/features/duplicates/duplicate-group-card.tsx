// One group of copies: which copy stays (a radio group) and which go (boxes),
// with the recommendation and what the marked copies weigh.
import { FolderOpen, ImageIcon } from 'lucide-react';
import { RadioGroup } from 'radix-ui';
import { memo } from 'react';
import type { DuplicateFile, DuplicateGroup } from '../../api/scans';
import { Badge, SafetyBadge } from '../../components/ui/badges';
import { IconButton } from '../../components/ui/button';
import { Card, IconTile } from '../../components/ui/frames';
import { Notice } from '../../components/ui/notice';
import { Tooltip } from '../../components/ui/tooltip';
import { cx } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { baseName, formatBytes, formatDate, shortenPath } from '../../lib/format';
import { revealInFinder } from '../findings/actions';
import { fileKindIcon } from '../findings/file-table';
import { handleRowKeyDown, SafetyCheckbox } from '../findings/parts';
import { fileKindLabel, isSelectable } from '../findings/selection';
import { removableCount, setKeep, setRemoveAll, toggleRemove, type DuplicateSelection } from './duplicate-selection';

export type DuplicateGroupCardProps = {
  group: DuplicateGroup;
  selection: DuplicateSelection;
  onChange: (group: DuplicateGroup, selection: DuplicateSelection) => void;
};

export const DuplicateGroupCard = memo(function DuplicateGroupCard({ group, selection, onChange }: DuplicateGroupCardProps) {
  const home = useHomeFolder();
  const similar = group.kind === 'similar_image';
  const name = baseName(selection.keep || group.recommendedOriginal);
  const removable = removableCount(group, selection);
  const marked = new Set(selection.remove);
  const markedBytes = group.files.reduce((sum, file) => (marked.has(file.path) ? sum + file.sizeBytes : sum), 0);
  const headerState = marked.size === 0 ? false : marked.size >= removable ? true : 'indeterminate';
  const KindIcon = similar ? ImageIcon : fileKindIcon(group.fileKind);

  const toggle = (file: DuplicateFile) => onChange(group, toggleRemove(group, selection, file.path, !marked.has(file.path)));

  return (
    <Card className="flex flex-col gap-3 p-4" data-group-id={group.id}>
      <div className="flex items-start gap-3">
        <div className="pt-2.5">
          {removable > 0 ? (
            <SafetyCheckbox
              level="safe"
              reasons={[]}
              checked={headerState}
              onChange={(on) => onChange(group, setRemoveAll(group, selection, on))}
              label={`Remove all other copies of ${name}`}
            />
          ) : (
            <SafetyCheckbox level="protected" reasons={['The other copies are protected']} checked={false} onChange={() => undefined} label={`Remove all other copies of ${name}`} />
          )}
        </div>
        <IconTile icon={<KindIcon className="size-4" />} tone={similar ? 'violet' : 'accent'} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className="truncate font-semibold">{name}</h3>
            {similar ? (
              <Badge tone="violet">Similar images</Badge>
            ) : group.verified ? (
              <Tooltip content="Every copy was compared byte for byte with the original.">
                <Badge tone="success" tabIndex={0}>
                  Byte-verified
                </Badge>
              </Tooltip>
            ) : (
              <Tooltip content="Large files are matched by a 256-bit BLAKE3 content hash instead of a byte-by-byte comparison.">
                <Badge tone="neutral" tabIndex={0}>
                  Hash match
                </Badge>
              </Tooltip>
            )}
          </div>
          <p className="text-[12.5px] text-text-2">
            {group.files.length} copies · {formatBytes(group.sizeBytes)} {similar ? 'largest' : 'each'} · {fileKindLabel(group.fileKind)}
          </p>
        </div>
        <div className="shrink-0 text-right text-[12.5px]">
          {marked.size > 0 ? (
            <>
              <div className="tabular font-semibold">{formatBytes(markedBytes)}</div>
              <div className="text-text-2">{marked.size} to remove</div>
            </>
          ) : (
            <div className="text-text-3">Nothing selected</div>
          )}
        </div>
      </div>
      {group.recommendationReason !== '' && <p className="text-[12.5px] text-text-2">{group.recommendationReason}</p>}
      {similar && (
        <Notice tone="violet" icon={<ImageIcon />}>
          <strong>Review required.</strong> These images look alike but aren't identical, so nothing is selected for you. Compare them before
          choosing what to remove.
        </Notice>
      )}
      <RadioGroup.Root
        aria-label={`Copies of ${name}`}
        data-row-list
        value={selection.keep}
        onValueChange={(path) => onChange(group, setKeep(group, selection, path))}
        className="flex flex-col overflow-hidden rounded-[8px] border border-border"
      >
        {group.files.map((file) => {
          const fileName = baseName(file.path);
          const kept = file.path === selection.keep;
          const removing = marked.has(file.path);
          const canToggle = !kept && isSelectable(file.safety);
          return (
            <div
              key={file.path}
              data-row
              tabIndex={0}
              aria-label={fileName}
              onKeyDown={(event) => handleRowKeyDown(event, canToggle ? () => toggle(file) : undefined)}
              className={cx(
                'grid grid-cols-[auto_20px_minmax(0,1fr)_auto] items-center gap-3 border-b border-border px-3 py-2 last:border-b-0 focus-visible:outline-2 focus-visible:outline-accent',
                kept ? 'bg-success-soft' : removing ? 'bg-accent-soft' : undefined,
              )}
            >
              <label className="flex items-center gap-1.5 text-[12px] text-text-2">
                <RadioGroup.Item
                  value={file.path}
                  aria-label={`Keep ${fileName}`}
                  className="flex size-4 items-center justify-center rounded-full border border-border-strong bg-surface data-[state=checked]:border-success"
                >
                  <RadioGroup.Indicator className="size-2 rounded-full bg-success" />
                </RadioGroup.Item>
                Keep
              </label>
              <div>
                {!kept && (
                  <SafetyCheckbox
                    level={file.safety}
                    reasons={[]}
                    checked={removing}
                    onChange={(on) => onChange(group, toggleRemove(group, selection, file.path, on))}
                    label={`Remove ${fileName}`}
                  />
                )}
              </div>
              <div className="min-w-0">
                <div className="flex items-center gap-2">
                  <span className="truncate font-medium">{fileName}</span>
                  {file.recommendedKeep && <Badge tone="success">Recommended original</Badge>}
                </div>
                <div className="truncate text-[12px] text-text-3" title={file.path}>
                  {shortenPath(file.path, home)}
                </div>
              </div>
              <div className="flex items-center gap-3 text-[12px] text-text-2">
                <span>{formatDate(file.modifiedAt)}</span>
                <span className="tabular w-16 text-right">{formatBytes(file.sizeBytes)}</span>
                {file.safety !== 'safe' && <SafetyBadge level={file.safety} />}
                <IconButton
                  size="sm"
                  label={`Show ${fileName} in Files`}
                  icon={<FolderOpen className="size-3.5" />}
                  onClick={() => void revealInFinder(file.path)}
                />
              </div>
            </div>
          );
        })}
      </RadioGroup.Root>
    </Card>
  );
});
