// The items of a scan result as a Clean page shows them: without what was
// cleaned, with what the user protected marked so, and the selection that
// belongs to that result. Protecting adds a path exclusion and takes the
// item out of the selection.
import { useCallback, useMemo } from 'react';
import { useHomeFolder } from '../../lib/app-info';
import { protectPath } from '../jobs/protect-path';
import { useKeyedState } from '../jobs/use-job';

export function useResultItems<T extends { path: string }>(
  resultKey: string,
  items: readonly T[],
  removed: ReadonlySet<string>,
  markProtected: (item: T) => T,
  defaultSelection: () => ReadonlySet<string>,
) {
  const home = useHomeFolder();
  const [protectedPaths, setProtectedPaths] = useKeyedState<string, ReadonlySet<string>>(resultKey, () => new Set());
  const [selected, setSelected] = useKeyedState<string, ReadonlySet<string>>(resultKey, defaultSelection);

  const displayed = useMemo(
    () => items.filter((item) => !removed.has(item.path)).map((item) => (protectedPaths.has(item.path) ? markProtected(item) : item)),
    [items, removed, protectedPaths, markProtected],
  );

  const protect = useCallback(
    (item: T) =>
      void protectPath(item.path, home).then((done) => {
        if (!done) return;
        setProtectedPaths((previous) => new Set(previous).add(item.path));
        setSelected((previous) => {
          const next = new Set(previous);
          next.delete(item.path);
          return next;
        });
      }),
    [home, setProtectedPaths, setSelected],
  );

  return { displayed, selected, setSelected, protect };
}
