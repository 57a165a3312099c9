// Network Activity: the programs with network connections now, their open
// ports and connections, the firewall's state, and a way to stop a program
// now and at startup, or to ask it to quit. Re-read every 5 s while Live is on.
import { useQuery } from '@tanstack/react-query';
import { ArrowDown, ArrowUp, ChevronDown, Network, RefreshCw, ShieldCheck } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';
import type { NetworkApp, NetworkSnapshot } from '../../api/security';
import { Badge, SeverityBadge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SegmentedControl, Switch } from '../../components/ui/controls';
import { Card, CardHeader, PageFrame, PageHeader } from '../../components/ui/frames';
import { Callout, EmptyState, type CalloutTone } from '../../components/ui/panels';
import { cx } from '../../components/ui/tone';
import { useWindowBoundedHeight, VirtualList } from '../../components/ui/virtual-list';
import { useHomeFolder } from '../../lib/app-info';
import { formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { CountTile, Explainer, QueryView, reviewTone, showTabs, trustTone, type ShowTab } from './inventory-parts';
import { NetworkAppDetails } from './network-app-details';
import { networkQuery } from './queries';
import { CodeText } from '../../components/ui/code-text';

export const LIVE_REFRESH_MS = 5000;

export type FirewallCalloutView = { tone: CalloutTone; title: string; turnOnHint: boolean };

// Unknown (`enabled` null) is never read as off: only a firewall known to be
// off warns, and only when something is open to every network.
export function firewallCallout(firewall: Pick<NetworkSnapshot['firewall'], 'enabled' | 'blockAll'>, openPorts: number): FirewallCalloutView {
  if (firewall.enabled === false && openPorts > 0) {
    return { tone: 'warning', title: 'Nothing is filtering incoming connections', turnOnHint: true };
  }
  if (firewall.enabled === true && firewall.blockAll) {
    return { tone: 'success', title: 'Incoming connections are blocked', turnOnHint: false };
  }
  return { tone: 'info', title: 'The firewall', turnOnHint: false };
}

export function NetworkActivityPage() {
  const [live, setLive] = useState(true);
  const snapshot = useQuery({ ...networkQuery, refetchInterval: live ? LIVE_REFRESH_MS : false });
  return (
    <PageFrame>
      <PageHeader
        title="Network Activity"
        icon={<Network className="size-5" />}
        description="What on this computer is talking to the network right now, what it leaves open to other devices — and who is accountable for each one."
        actions={
          <>
            <label className="inline-flex items-center gap-2 text-[13px] font-medium">
              <Switch checked={live} onChange={setLive} label="Refresh live" />
              <span aria-hidden>Live</span>
            </label>
            {!live && (
              <Button
                variant="ghost"
                icon={<RefreshCw aria-hidden className="size-3.5" />}
                loading={snapshot.isFetching}
                onClick={() => void snapshot.refetch()}
              >
                Refresh
              </Button>
            )}
          </>
        }
      />
      <div className="flex flex-col gap-4">
        <NetworkExplainer />
        <QueryView query={snapshot}>{(data) => <SnapshotView snapshot={data} />}</QueryView>
      </div>
    </PageFrame>
  );
}

function NetworkExplainer() {
  const paragraphs = [
    'The firewall only looks at connections coming in, and only when it is switched on. This page shows both directions: every program on this computer that is talking to the network, what it is connected to, and which doors it leaves open to other devices.',
    'Addresses are never looked up, so opening this page tells no one which sites your apps talk to. Nothing here is called malicious — each program says who signed it, because that is the part the system can prove.',
  ];
  return <Explainer title="Seeing, not blocking" paragraphs={paragraphs} />;
}

function FirewallCallout({ snapshot }: { snapshot: NetworkSnapshot }) {
  const view = firewallCallout(snapshot.firewall, snapshot.summary.openPorts);
  return (
    <Callout tone={view.tone} title={view.title}>
      <p>{snapshot.firewall.summary}</p>
      {view.turnOnHint && <p className="text-text-3">You can turn it on with your firewall tool (ufw or firewalld).</p>}
    </Callout>
  );
}

function SnapshotView({ snapshot }: { snapshot: NetworkSnapshot }) {
  const [tab, setTab] = useState<ShowTab>('review');
  // Expanded rows are kept by program id, so a refresh keeps them open.
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = useCallback(
    (id: string) =>
      setExpanded((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );
  const { summary } = snapshot;
  const shown = useMemo(() => (tab === 'review' ? snapshot.apps.filter((app) => app.needsReview) : snapshot.apps), [snapshot.apps, tab]);
  const listHeight = useWindowBoundedHeight(260, 360);
  return (
    <>
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <CountTile value={formatNumber(summary.apps)} label="Programs using the network" />
        <CountTile value={formatNumber(summary.needsReview)} label="Worth a look" tone={reviewTone(summary.needsReview)} />
        <CountTile value={formatNumber(summary.openPorts)} label="Ports open to every network" tone={reviewTone(summary.openPorts)} />
        <CountTile value={formatBytes(summary.bytesOut)} label={`Sent so far · ${formatBytes(summary.bytesIn)} received`} />
      </div>
      <FirewallCallout snapshot={snapshot} />
      <div className="flex flex-col gap-2">
        <Card>
          <CardHeader
            title="What is talking to the network"
            subtitle={
              summary.needsReview === 0
                ? 'Everything here is signed by your distribution or a named developer, and nothing leaves a port open to other devices.'
                : 'The most important first. Open a row to see its connections.'
            }
            action={<SegmentedControl label="Which programs to show" value={tab} onChange={setTab} options={showTabs(summary.needsReview, summary.apps)} />}
          />
          <div className="p-4">
            {shown.length === 0 ? (
              tab === 'review' ? (
                <EmptyState
                  icon={<ShieldCheck className="size-5" />}
                  title="Nothing here needs your attention"
                  description={`All ${formatNumber(summary.apps)} programs on the network are signed by your distribution or a named developer, and none leaves a port open to other devices.`}
                />
              ) : (
                <EmptyState
                  icon={<Network className="size-5" />}
                  title="Nothing is talking to the network"
                  description="No program on this computer has a connection open or has sent any data."
                />
              )
            ) : (
              <VirtualList
                items={shown}
                rowKey={(app) => app.id}
                renderRow={(app) => <NetworkAppRow app={app} expanded={expanded.has(app.id)} onToggle={toggle} />}
                estimateSize={60}
                overscan={6}
                maxHeight={listHeight}
              />
            )}
          </div>
        </Card>
        <p className="px-1 text-[12px] text-text-3">{snapshot.coverage}</p>
      </div>
    </>
  );
}

const ExposureBadges: Record<string, { label: string; tone: 'danger' | 'violet' }> = {
  every_network: { label: 'Open to every network', tone: 'danger' },
  one_network: { label: 'Open to one network', tone: 'violet' },
};

type NetworkAppRowProps = { app: NetworkApp; expanded: boolean; onToggle: (id: string) => void };

function NetworkAppRow({ app, expanded, onToggle }: NetworkAppRowProps) {
  const home = useHomeFolder();
  const exposure = app.exposure !== null && Object.hasOwn(ExposureBadges, app.exposure) ? ExposureBadges[app.exposure] : undefined;
  const detailsId = `net-${app.id}`;
  return (
    <div className="border-b border-border py-1 last:border-b-0">
      <button
        type="button"
        aria-expanded={expanded}
        aria-controls={detailsId}
        onClick={() => onToggle(app.id)}
        className="flex w-full items-start gap-3 rounded-[8px] px-2 py-2 text-left hover:bg-surface-hover"
      >
        <ChevronDown aria-hidden className={cx('mt-0.5 size-4 shrink-0 text-text-3 transition-transform', !expanded && '-rotate-90')} />
        <span className="min-w-0 flex-1">
          <span className="flex min-w-0 flex-wrap items-center gap-2">
            <span title={app.name} className="truncate font-medium">
              {app.name}
            </span>
            {exposure !== undefined && <Badge tone={exposure.tone}>{exposure.label}</Badge>}
            {app.startedBy !== null && <Badge tone="neutral">Starts by itself</Badge>}
          </span>
          {app.reasons.length > 0 && (
            <span className="mt-0.5 flex flex-col">
              {app.reasons.map((reason) => (
                <span key={reason} className="text-[12px] text-warning">
                  <CodeText text={reason} />
                </span>
              ))}
            </span>
          )}
          {app.path !== null && app.path !== '' && (
            <span title={app.path} className="block truncate font-mono text-[12px] text-text-3">
              {shortenPath(app.path, home)}
            </span>
          )}
        </span>
        <span className="flex shrink-0 items-center gap-2">
          <span className="hidden items-center gap-2 text-[12px] text-text-2 tabular lg:inline-flex">
            <span className="sr-only">{`${formatBytes(app.bytesIn)} received, ${formatBytes(app.bytesOut)} sent`}</span>
            <span aria-hidden className="inline-flex items-center gap-0.5">
              <ArrowDown className="size-3" />
              {formatBytes(app.bytesIn)}
            </span>
            <span aria-hidden className="inline-flex items-center gap-0.5">
              <ArrowUp className="size-3" />
              {formatBytes(app.bytesOut)}
            </span>
          </span>
          <Badge tone={trustTone(app.trust)}>{app.trustLabel}</Badge>
          {app.severity !== 'info' && <SeverityBadge severity={app.severity} />}
        </span>
      </button>
      {expanded && <NetworkAppDetails id={detailsId} app={app} />}
    </div>
  );
}
