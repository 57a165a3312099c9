// One program of Network Activity opened up: who signed it, what starts it,
// its open ports and connections, its processes, and what can be done to it.
import { useQueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { useState } from 'react';
import { Link } from 'react-router';
import { securityApi, type NetworkApp, type NetworkConnection } from '../../api/security';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Modal } from '../../components/ui/dialogs';
import type { Tone } from '../../components/ui/tone';
import { useHomeFolder } from '../../lib/app-info';
import { formatBytes, formatNumber, shortenPath } from '../../lib/format';
import { revealInFinder } from '../findings/actions';
import { useRowAction } from './inventory-parts';
import { networkQuery } from './queries';

const ScopeTones: Record<string, Tone> = { internet: 'accent', private_network: 'violet', loopback: 'neutral' };
const ReachTones: Record<string, Tone> = { every_network: 'danger', one_network: 'violet' };
const toneOf = (table: Record<string, Tone>, key: string): Tone => (Object.hasOwn(table, key) ? (table[key] as Tone) : 'neutral');

// "TCP · ESTABLISHED · 3 connections · 2 KB in, 1 KB out"; the count only
// above one, the amounts only when any bytes moved.
export function connectionLine(connection: Pick<NetworkConnection, 'protocol' | 'state' | 'count' | 'bytesIn' | 'bytesOut'>): string {
  let line = connection.protocol.toUpperCase();
  if (connection.state !== '') line += ` · ${connection.state}`;
  if (connection.count > 1) line += ` · ${formatNumber(connection.count)} connections`;
  if (connection.bytesIn > 0 || connection.bytesOut > 0) {
    line += ` · ${formatBytes(connection.bytesIn)} in, ${formatBytes(connection.bytesOut)} out`;
  }
  return line;
}

export function processesText(processes: NetworkApp['processes']): string {
  return processes.map((process) => `${process.name} (${process.pid})`).join(', ');
}

function DetailLine({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-3 text-[12.5px]">
      <span className="w-[112px] shrink-0 text-text-3">{label}</span>
      <span className="min-w-0 flex-1">{children}</span>
    </div>
  );
}

export function NetworkAppDetails({ id, app }: { id: string; app: NetworkApp }) {
  const hidden = app.connectionsTotal - app.connections.length;
  return (
    <div id={id} className="mx-2 mb-2 flex flex-col gap-2.5 rounded-[8px] border border-border bg-surface-2 p-3">
      {app.authority !== null && app.authority !== '' && (
        <DetailLine label="Signed by">
          <span className="select-text">{app.authority}</span>
        </DetailLine>
      )}
      {app.startedBy !== null && (
        <DetailLine label="Starts by itself">
          <span className="font-mono">{app.startedBy.label}</span>
          {' · '}
          {app.startedBy.categoryLabel}
          {' · '}
          <Link to="/protect/startup" className="text-accent hover:underline">
            See Startup Items
          </Link>
        </DetailLine>
      )}
      {app.listeners.length > 0 && (
        <section className="flex flex-col gap-1">
          <h4 className="text-[12px] font-semibold text-text-2">Listening for connections</h4>
          <ul className="flex flex-col gap-1">
            {app.listeners.map((listener) => (
              <li key={`${listener.protocol}:${listener.address ?? '*'}:${listener.port}`} className="flex flex-wrap items-center gap-2 text-[12.5px]">
                <span className="font-mono">
                  {listener.protocol.toUpperCase()} {listener.port}
                </span>
                <Badge tone={toneOf(ReachTones, listener.reach)}>{listener.reachLabel}</Badge>
                <span className="text-text-3">{listener.address ?? 'all addresses'}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {app.connections.length > 0 && (
        <section className="flex flex-col gap-1">
          <h4 className="text-[12px] font-semibold text-text-2">Connected to</h4>
          <ul className="flex flex-col gap-1.5">
            {app.connections.map((connection) => (
              <li key={`${connection.remote}:${connection.protocol}:${connection.state}`} className="text-[12.5px]">
                <span className="flex flex-wrap items-center gap-2">
                  <span className="font-mono select-text">{connection.remote}</span>
                  <Badge tone={toneOf(ScopeTones, connection.scope)}>{connection.scopeLabel}</Badge>
                </span>
                <span className="block text-[12px] text-text-3">{connectionLine(connection)}</span>
              </li>
            ))}
          </ul>
          {hidden > 0 && <p className="text-[12px] text-text-3">and {formatNumber(hidden)} more, with less traffic</p>}
        </section>
      )}
      {app.connections.length === 0 && app.listeners.length === 0 && (
        <p className="text-[12.5px] text-text-2">It has sent or received data, but has no connection open at this moment.</p>
      )}
      {app.processes.length > 0 && (
        <DetailLine label={app.processes.length === 1 ? 'Process' : `${formatNumber(app.processes.length)} processes`}>
          {processesText(app.processes)}
        </DetailLine>
      )}
      <NetworkAppActions app={app} />
    </div>
  );
}

type Confirming = 'turn_off' | 'quit' | null;

function NetworkAppActions({ app }: { app: NetworkApp }) {
  const queryClient = useQueryClient();
  const home = useHomeFolder();
  const action = useRowAction();
  const [confirming, setConfirming] = useState<Confirming>(null);
  const launchJob = app.startedBy;
  const canTurnOff = launchJob !== null && launchJob.canDisable;
  const canQuit = launchJob === null && app.canQuit;
  const explanation = launchJob !== null ? (launchJob.canDisable ? null : launchJob.whyNot) : app.canQuit ? null : app.whyNotQuit;
  const hasPath = app.path !== null && app.path !== '';

  const finish = () => {
    setConfirming(null);
    void queryClient.invalidateQueries({ queryKey: networkQuery.queryKey });
  };
  const confirm = () => {
    if (confirming === 'turn_off' && launchJob !== null) void action.run(() => securityApi.setStartupItemEnabled(launchJob.plist, false), finish);
    if (confirming === 'quit') void action.run(() => securityApi.quitNetworkApp(app.id), finish);
  };
  const close = (open: boolean) => {
    if (!open) setConfirming(null);
  };
  const inDialogError = action.error !== null && <p role="alert" className="mt-2 text-[12px] text-danger">{action.error}</p>;
  const footer = (label: string) => (
    <>
      <Button disabled={action.busy} onClick={() => setConfirming(null)}>
        Cancel
      </Button>
      <Button variant="primary" loading={action.busy} onClick={confirm}>
        {label}
      </Button>
    </>
  );

  return (
    <div className="flex flex-col gap-1.5 border-t border-border pt-2.5">
      <div className="flex flex-wrap items-center gap-2">
        {hasPath && (
          <Button size="sm" variant="ghost" onClick={() => void revealInFinder(app.path ?? '')}>
            Show in Files
          </Button>
        )}
        {canTurnOff && (
          <Button size="sm" aria-label={`Turn off ${app.name}`} onClick={() => setConfirming('turn_off')}>
            Turn off
          </Button>
        )}
        {canQuit && (
          <Button size="sm" aria-label={`Quit ${app.name}`} onClick={() => setConfirming('quit')}>
            Quit
          </Button>
        )}
      </div>
      {explanation !== null && explanation !== '' && <p className="text-[12px] text-text-3">{explanation}</p>}
      {action.error !== null && confirming === null && <p className="text-[12px] text-danger">{action.error}</p>}
      <Modal
        open={confirming === 'turn_off'}
        onOpenChange={close}
        busy={action.busy}
        title={`Stop ${app.name} now, and at startup?`}
        description="It stops now and stays off after a restart. Nothing is deleted — the program and its launch job are left alone, and you can turn it back on from Startup Items at any time."
        footer={footer('Turn it off')}
      >
        <p className="font-mono text-[12px] break-all text-text-2 select-text">{shortenPath(launchJob?.plist ?? '', home)}</p>
        {inDialogError}
      </Modal>
      <Modal
        open={confirming === 'quit'}
        onOpenChange={close}
        busy={action.busy}
        title={`Quit ${app.name}?`}
        description="velmor one asks it to quit, so it can finish what it is doing first. Nothing is removed, and it can start again the next time it is opened."
        footer={footer('Quit')}
      >
        <p className="text-[12.5px] text-text-2">{processesText(app.processes)}</p>
        {inDialogError}
      </Modal>
    </div>
  );
}
