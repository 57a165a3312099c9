import { useEffect, useState } from 'react';
import { appApi, type AppInfo } from './api/app';
import type { NavigatePayload } from './api/jobs';
import { isDesktopRuntime, listenEvent, VelmorError } from './lib/bridge';

function useAppInfo() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [error, setError] = useState<VelmorError | null>(null);
  useEffect(() => {
    appApi.info().then(setInfo, (reason: unknown) => setError(VelmorError.from(reason)));
  }, []);
  return { info, error };
}

function useLastNavigate() {
  const [payload, setPayload] = useState<NavigatePayload | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let active = true;
    listenEvent<NavigatePayload>('velmor://navigate', setPayload).then(
      (stop) => (active ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);
  return payload;
}

export function App() {
  const { info, error } = useAppInfo();
  const navigate = useLastNavigate();
  return (
    <main className="placeholder">
      <h1>velmor one</h1>
      <p data-testid="runtime">{isDesktopRuntime ? 'Desktop runtime present' : 'Desktop runtime missing'}</p>
      <section aria-label="Application information" data-testid="app-info">
        {info !== null && (
          <dl>
            <dt>Version</dt>
            <dd data-testid="app-version">{info.version}</dd>
            <dt>Data folder</dt>
            <dd>{info.dataDir}</dd>
            <dt>Schema version</dt>
            <dd>{info.schemaVersion}</dd>
          </dl>
        )}
        {error !== null && (
          <p role="alert" data-testid="app-info-error">
            {error.kind}: {error.message}
          </p>
        )}
        {info === null && error === null && <p>Asking the back end…</p>}
      </section>
      <p data-testid="last-navigate">
        {navigate === null ? 'No navigation request yet' : `${navigate.route} ${navigate.start ?? ''}`.trim()}
      </p>
    </main>
  );
}
