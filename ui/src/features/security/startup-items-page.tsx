// Startup Items: everything that starts by itself, grouped by what lets it
// run, with the signer of each; the user's own autostart entries can be
// switched off and on again.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { CircleSlash, Info, Power, RefreshCw, ShieldCheck } from 'lucide-react';
import { useMemo, useState } from 'react';
import { securityApi, type StartupCategory, type StartupInventory, type StartupItem } from '../../api/security';
import { Badge, SeverityBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SegmentedControl } from '../../components/ui/controls';
import { Modal } from '../../components/ui/dialogs';
import { Card, CardHeader, PageFrame, PageHeader } from '../../components/ui/frames';
import { EmptyState } from '../../components/ui/panels';
import { Tooltip } from '../../components/ui/tooltip';
import { useWindowBoundedHeight, VirtualList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { formatNumber, shortenPath } from '../../lib/format';
import { CountTile, Explainer, QueryView, reviewTone, showTabs, trustTone, useRowAction, type ShowTab } from './inventory-parts';
import { persistenceQuery } from './queries';

export type StartupGroup = { category: StartupCategory; items: StartupItem[] };

// The inventory's categories in their order, each with its shown items in
// list order; a category without a shown item is left out.
export function groupStartupItems(inventory: Pick<StartupInventory, 'categories' | 'items'>, tab: ShowTab): StartupGroup[] {
  const byCategory = new Map<string, StartupItem[]>();
  for (const item of inventory.items) {
    if (tab === 'review' && !item.needsReview) continue;
    const list = byCategory.get(item.category);
    if (list === undefined) byCategory.set(item.category, [item]);
    else list.push(item);
  }
  return inventory.categories.flatMap((category) => {
    const items = byCategory.get(category.category);
    return items === undefined ? [] : [{ category, items }];
  });
}

// "Login items · 2", and on the review tab " of 5" when the category holds more.
export function sectionCountText(shown: number, count: number, tab: ShowTab): string {
  const of = tab === 'review' && shown !== count ? ` of ${formatNumber(count)}` : '';
  return ` · ${formatNumber(shown)}${of}`;
}

export function explainerLead(locationsChecked: number | null | undefined): string {
  const across = typeof locationsChecked === 'number' ? `, across ${formatNumber(locationsChecked)} locations` : '';
  return `Your system does not show you everything installed here that starts on its own — so that is what this page does${across}. Almost all of it is software you chose to install.`;
}

export function StartupItemsPage() {
  const inventory = useQuery(persistenceQuery);
  return (
    <PageFrame>
      <PageHeader
        title="Startup Items"
        icon={<Power className="size-5" />}
        description="Everything on this computer that runs without being asked — and who is accountable for each one."
        actions={
          <Button
            variant="ghost"
            icon={<RefreshCw aria-hidden className="size-3.5" />}
            loading={inventory.isFetching}
            onClick={() => void inventory.refetch()}
          >
            Refresh
          </Button>
        }
      />
      <div className="flex flex-col gap-4">
        <StartupExplainer locationsChecked={inventory.data?.locationsChecked} />
        <QueryView query={inventory}>{(data) => <InventoryView inventory={data} />}</QueryView>
      </div>
    </PageFrame>
  );
}

function StartupExplainer({ locationsChecked }: { locationsChecked: number | null | undefined }) {
  const proof = 'Nothing here is called malware. Each item says who signed it, because that is the part the system can actually prove — and anything that hides on a computer has to appear on a list like this one to survive a restart.';
  return <Explainer title="This is a list, not a verdict" paragraphs={[explainerLead(locationsChecked), proof]} />;
}

type InventoryRow = { kind: 'section'; group: StartupGroup } | { kind: 'item'; item: StartupItem };

function InventoryView({ inventory }: { inventory: StartupInventory }) {
  const [tab, setTab] = useState<ShowTab>('review');
  const groups = useMemo(() => groupStartupItems(inventory, tab), [inventory, tab]);
  const rows = useMemo(
    () => groups.flatMap((group): InventoryRow[] => [{ kind: 'section', group }, ...group.items.map((item) => ({ kind: 'item' as const, item }))]),
    [groups],
  );
  const listHeight = useWindowBoundedHeight(260, 360);
  return (
    <>
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <CountTile value={formatNumber(inventory.total)} label="Start by themselves" />
        <CountTile value={formatNumber(inventory.needsReview)} label="Worth a look" tone={reviewTone(inventory.needsReview)} />
        <CountTile value={formatNumber(inventory.accountable)} label="Signed by your distribution or a named developer" tone="success" />
        <CountTile value={formatNumber(inventory.orphaned)} label="Left behind by removed software" />
      </div>
      <Card>
        <CardHeader
          title="What starts by itself"
          subtitle={
            inventory.needsReview === 0
              ? 'Everything here is signed by your distribution or a named developer.'
              : 'Items are grouped by what gives them the ability to run.'
          }
          action={<SegmentedControl label="Which items to show" value={tab} onChange={setTab} options={showTabs(inventory.needsReview, inventory.total)} />}
        />
        <div className="p-4">
          {rows.length === 0 ? (
            tab === 'review' ? (
              <EmptyState
                icon={<ShieldCheck className="size-5" />}
                title="Nothing here needs your attention"
                description={`All ${formatNumber(inventory.total)} items that start by themselves are signed by your distribution or by a named developer, in ordinary locations.`}
              />
            ) : (
              <EmptyState
                icon={<Power className="size-5" />}
                title="Nothing starts by itself"
                description="No startup items, scheduled jobs or loadable plug-ins were found."
              />
            )
          ) : (
            <VirtualList
              items={rows}
              rowKey={(row) => (row.kind === 'section' ? `section:${row.group.category.category}` : `item:${row.item.id}`)}
              renderRow={(row) =>
                row.kind === 'section' ? <SectionHeading group={row.group} tab={tab} /> : <StartupItemRow item={row.item} />
              }
              estimateSize={64}
              overscan={8}
              maxHeight={listHeight}
            />
          )}
        </div>
      </Card>
    </>
  );
}

function SectionHeading({ group, tab }: { group: StartupGroup; tab: ShowTab }) {
  return (
    <div className="pt-3 pb-1.5 first:pt-0">
      <h3 className="text-[13px] font-semibold">
        {group.category.label}
        <span className="font-normal text-text-3">{sectionCountText(group.items.length, group.category.count, tab)}</span>
      </h3>
      <p className="text-[12px] text-text-3">{group.category.why}</p>
    </div>
  );
}

function StartupItemRow({ item }: { item: StartupItem }) {
  const home = useHomeFolder();
  return (
    <div role="group" aria-label={item.label} className="flex items-center gap-3 border-b border-border py-2.5 last:border-b-0">
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span title={item.label} className="truncate font-medium">
            {item.label}
          </span>
          {item.disabled && (
            <Badge tone="neutral" className="shrink-0 gap-1">
              <CircleSlash aria-hidden className="size-3" /> Switched off
            </Badge>
          )}
          {item.riskyLocation && (
            <Badge tone="danger" className="shrink-0">
              Hidden location
            </Badge>
          )}
        </div>
        {item.program !== null && item.program !== '' && (
          <p title={item.program} className="truncate font-mono text-[12px] text-text-3">
            {shortenPath(item.program, home)}
          </p>
        )}
        {item.authority !== null && item.authority !== '' && <p className="truncate text-[12px] text-text-2">{item.authority}</p>}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <Badge tone={trustTone(item.trust)}>{item.trustLabel}</Badge>
        {item.severity !== 'info' && <SeverityBadge severity={item.severity} />}
        <StartupToggle item={item} />
      </div>
    </div>
  );
}

function StartupToggle({ item }: { item: StartupItem }) {
  const queryClient = useQueryClient();
  const home = useHomeFolder();
  const action = useRowAction();
  const [confirming, setConfirming] = useState(false);
  if (!item.canDisable) {
    if (item.whyNot === null || item.whyNot === '') return null;
    return (
      <Tooltip content={item.whyNot}>
        <button type="button" aria-label={item.whyNot} className="inline-flex size-6 items-center justify-center rounded-full text-text-3 hover:text-text">
          <Info aria-hidden className="size-4" />
        </button>
      </Tooltip>
    );
  }
  const switchTo = (enabled: boolean) =>
    action.run(
      () => securityApi.setStartupItemEnabled(item.path, enabled),
      () => {
        setConfirming(false);
        void queryClient.invalidateQueries({ queryKey: persistenceQuery.queryKey });
      },
    );
  return (
    <div className="flex items-center gap-2">
      {action.error !== null && !confirming && <span className="max-w-[16rem] text-[12px] text-danger">{action.error}</span>}
      <Button
        size="sm"
        loading={action.busy && !confirming}
        aria-label={item.disabled ? `Turn on ${item.label}` : `Turn off ${item.label}`}
        onClick={() => (item.disabled ? void switchTo(true) : setConfirming(true))}
      >
        {item.disabled ? 'Turn on' : 'Turn off'}
      </Button>
      <Modal
        open={confirming}
        onOpenChange={setConfirming}
        busy={action.busy}
        title={`Stop ${item.label} starting by itself?`}
        description="It stops now and stays off after a restart. Nothing is deleted — the program, its file and its signature are left alone, and you can turn it back on from this list at any time."
        footer={
          <>
            <Button disabled={action.busy} onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button variant="primary" loading={action.busy} onClick={() => void switchTo(false)}>
              Turn it off
            </Button>
          </>
        }
      >
        <p className="font-mono text-[12px] break-all text-text-2 select-text">{shortenPath(item.program ?? item.path, home)}</p>
        {action.error !== null && <p role="alert" className="mt-2 text-[12px] text-danger">{action.error}</p>}
      </Modal>
    </div>
  );
}
