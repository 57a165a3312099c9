// The permissions step: what the program may use, each with a way to the
// settings pane that grants it. Granting happens in another window, so the
// list is read again whenever ours gets the focus back.
import { useQuery } from '@tanstack/react-query';
import { ExternalLink } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { appApi, type PermissionStatus } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { describeError } from '../../lib/errors';
import { PermissionStateMeta } from '../privacy/privacy-model';
import { permissionsQuery } from '../privacy/queries';

// A pane opened a moment ago may already have changed a state.
export const REREAD_AFTER_OPEN_MS = 1500;

const OPEN_SETTINGS = 'Open Settings';

function isListed(permission: PermissionStatus): boolean {
  return permission.state !== 'not_applicable' && permission.state !== 'not_yet_available';
}

// The query cache's own focus refetch follows page visibility, which stays
// "visible" while a settings window covers ours; the window's focus event does not.
function useRefetchOnWindowFocus(refetch: () => unknown) {
  const latest = useRef(refetch);
  useEffect(() => {
    latest.current = refetch;
  }, [refetch]);
  useEffect(() => {
    const onFocus = () => void latest.current();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
}

export function PermissionsStep() {
  const list = useQuery(permissionsQuery);
  const { refetch } = list;
  useRefetchOnWindowFocus(refetch);
  const pending = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(pending.current), []);
  const rereadSoon = () => {
    window.clearTimeout(pending.current);
    pending.current = window.setTimeout(() => void refetch(), REREAD_AFTER_OPEN_MS);
  };

  if (list.isError) return <InlineError error={list.error} />;
  if (list.data === undefined) {
    return (
      <div role="status" aria-busy="true" aria-label="Loading" className="flex flex-col gap-3">
        {[0, 1].map((row) => (
          <Card key={row} className="p-4">
            <Skeleton className="h-5 w-1/3" />
            <Skeleton className="mt-2 h-3 w-2/3" />
          </Card>
        ))}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      {list.data.filter(isListed).map((permission) => (
        <PermissionCard key={permission.id} permission={permission} onOpened={rereadSoon} />
      ))}
    </div>
  );
}

function PermissionCard({ permission, onOpened }: { permission: PermissionStatus; onOpened: () => void }) {
  const meta = PermissionStateMeta[permission.state];
  const [opening, setOpening] = useState(false);
  const pane = permission.state === 'granted' ? null : permission.settingsPane;
  const open = async (target: string) => {
    setOpening(true);
    try {
      await appApi.openPrivacySettings(target);
      onOpened();
    } catch (reason) {
      const { title, description } = describeError(reason);
      toast.error(title, { description });
    } finally {
      setOpening(false);
    }
  };
  return (
    <Card role="group" aria-label={permission.name} className="flex flex-wrap items-start gap-3 p-4">
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-[15px] font-semibold">{permission.name}</h3>
          <Badge tone={meta.tone}>{meta.badge}</Badge>
        </div>
        <p className="mt-1 text-[13px] text-text-2">{permission.why}</p>
        <p className="mt-1 text-[12px] text-text-3">
          <span className="font-medium text-text-2">Improves:</span> {permission.improves}
        </p>
      </div>
      {pane !== null && (
        <Button
          size="sm"
          loading={opening}
          icon={<ExternalLink aria-hidden className="size-3.5" />}
          aria-label={`${OPEN_SETTINGS} for ${permission.name}`}
          onClick={() => void open(pane)}
        >
          {OPEN_SETTINGS}
        </Button>
      )}
    </Card>
  );
}
