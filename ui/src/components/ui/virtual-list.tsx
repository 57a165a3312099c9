// A scroll area that renders only the rows in view (plus `overscan` on each
// side), for lists of thousands of entries. Row heights are estimated first
// and measured once a row is drawn.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { cx } from './tone';

// A height that follows the window: its height less `reserved`, at least `minimum`.
export function useWindowBoundedHeight(reserved: number, minimum: number): number {
  const measure = () => Math.max(minimum, (typeof window === 'undefined' ? 0 : window.innerHeight) - reserved);
  const [height, setHeight] = useState(measure);
  useEffect(() => {
    const update = () => setHeight(Math.max(minimum, window.innerHeight - reserved));
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, [reserved, minimum]);
  return height;
}

export type VirtualListProps<T> = {
  items: readonly T[];
  rowKey: (item: T, index: number) => string;
  renderRow: (item: T, index: number) => ReactNode;
  estimateSize: number;
  overscan: number;
  maxHeight: number;
  className?: string;
  // Given to the element that holds the rows (for example role="rowgroup").
  role?: string;
  // Rows of exactly `estimateSize` pixels are not measured: measuring reads
  // the layout of every row drawn, each read after a change a forced layout.
  fixedSize?: boolean;
};

export function VirtualList<T>({ items, rowKey, renderRow, estimateSize, overscan, maxHeight, className, role, fixedSize = false }: VirtualListProps<T>) {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  // The virtualiser re-renders this component itself when the scroll moves.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimateSize,
    overscan,
    getItemKey: (index) => rowKey(items[index] as T, index),
    // jsdom and the first frame have no layout: start from a window of the
    // bounded height so the first rows draw at once.
    initialRect: { width: 0, height: maxHeight },
  });
  const total = virtualizer.getTotalSize();
  return (
    <div ref={scrollRef} data-virtual-list className={cx('overflow-y-auto', className)} style={{ maxHeight }}>
      <div role={role} className="relative w-full" style={{ height: total }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            data-index={row.index}
            ref={fixedSize ? undefined : virtualizer.measureElement}
            className="absolute top-0 left-0 w-full"
            style={{ transform: `translateY(${row.start}px)`, height: fixedSize ? estimateSize : undefined }}
          >
            {renderRow(items[row.index] as T, row.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
