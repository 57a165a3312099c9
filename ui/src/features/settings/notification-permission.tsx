// Whether the desktop lets the program notify, with a way to ask for it.
import { useEffect, useState } from 'react';
import { toast } from 'sonner';
import { appApi } from '../../api/app';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { SettingRow } from '../../components/ui/frames';
import { isDesktopRuntime } from '../../lib/bridge';
import { describeError } from '../../lib/errors';
import { isNotificationPermissionGranted, requestNotificationPermission } from '../../lib/shell';

// The web view's own answer when it has one; while it is undecided, the
// desktop's. Null while unknown (outside the desktop, or on a failure).
async function readPermission(): Promise<boolean | null> {
  const decided = typeof Notification === 'undefined' ? 'default' : Notification.permission;
  if (decided !== 'default') return decided === 'granted';
  return isNotificationPermissionGranted();
}

export function NotificationPermissionRow() {
  const [permitted, setPermitted] = useState<boolean | null>(null);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    if (!isDesktopRuntime) return;
    let active = true;
    readPermission().then(
      (answer) => active && setPermitted(answer),
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, []);

  const allow = async () => {
    setAsking(true);
    try {
      const granted = await requestNotificationPermission();
      if (granted === null) return;
      setPermitted(granted);
      if (!granted) toast('Notifications are off', { description: "You can allow them in your desktop's Settings → Notifications." });
    } catch (error) {
      const { title, description } = describeError(error);
      toast.error(title, { description });
    } finally {
      setAsking(false);
    }
  };

  const description =
    permitted === null ? 'Checking…' : permitted ? 'Velmor can show notifications.' : "Velmor isn't allowed to show notifications.";
  return (
    <SettingRow
      label="Notification permission"
      description={description}
      control={
        permitted === true ? (
          <Badge tone="success">Allowed</Badge>
        ) : (
          <div className="flex items-center gap-2">
            <Button size="sm" variant="primary" disabled={!isDesktopRuntime} loading={asking} onClick={() => void allow()}>
              Allow Notifications
            </Button>
            <Button size="sm" variant="ghost" onClick={() => void appApi.openPrivacySettings('Notifications').catch(() => undefined)}>
              Desktop Settings
            </Button>
          </div>
        )
      }
    />
  );
}
