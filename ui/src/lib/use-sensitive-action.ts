// Runs an operation whose arguments carry a password or a key. Unlike a
// mutation of the query cache, it keeps no copy of the arguments anywhere:
// only whether it is running and the last error.
import { useCallback, useEffect, useRef, useState } from 'react';
import { VelmorError } from './bridge';

export interface SensitiveAction<Args extends unknown[], Result> {
  run: (...args: Args) => Promise<Result>;
  isPending: boolean;
  error: VelmorError | null;
  reset: () => void;
}

export function useSensitiveAction<Args extends unknown[], Result>(
  operation: (...args: Args) => Promise<Result>,
): SensitiveAction<Args, Result> {
  const [isPending, setPending] = useState(false);
  const [error, setError] = useState<VelmorError | null>(null);
  const operationRef = useRef(operation);
  useEffect(() => {
    operationRef.current = operation;
  }, [operation]);

  const run = useCallback(async (...args: Args) => {
    setPending(true);
    setError(null);
    try {
      return await operationRef.current(...args);
    } catch (reason) {
      const converted = VelmorError.from(reason);
      setError(converted);
      throw converted;
    } finally {
      setPending(false);
    }
  }, []);
  const reset = useCallback(() => setError(null), []);
  return { run, isPending, error, reset };
}
