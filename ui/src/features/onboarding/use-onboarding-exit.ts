// Every way out of the wizard: onboarding is recorded as completed first, the
// cached settings follow at once (so the shell stops sending the user back
// here), then the exit's own step runs and the wizard leaves without a
// history entry to come back to.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { appApi, type Settings } from '../../api/app';
import { VelmorError } from '../../lib/bridge';
import { settingsQuery } from '../settings/queries';

export type ExitPath = '/' | '/clean/smart' | '/account?mode=signup' | '/account?mode=signin';

// Runs after onboarding is completed; false sends the user home instead.
export type BeforeExit = () => Promise<boolean>;

export function useOnboardingExit() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<VelmorError | null>(null);

  const exit = useCallback(
    async (path: ExitPath, before?: BeforeExit): Promise<void> => {
      setBusy(true);
      setError(null);
      try {
        await appApi.completeOnboarding();
        client.setQueryData<Settings>(settingsQuery.queryKey, (current) =>
          current === undefined ? current : { ...current, onboardingCompleted: true },
        );
        void client.invalidateQueries({ queryKey: settingsQuery.queryKey });
        const proceed = before === undefined ? true : await before();
        await navigate(proceed ? path : '/', { replace: true });
      } catch (reason) {
        setError(VelmorError.from(reason));
      } finally {
        setBusy(false);
      }
    },
    [client, navigate],
  );

  return { busy, error, exit };
}
