// A scroll area that renders only the rows in view (plus `overscan` on each
// side), for lists of thousands of entries. Row heights are estimated first
// and measured once a row is drawn.
import { useVirtualizer } from '@tanstack/react-virtual';
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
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
  'aria-label'?: string;
  // A line between rows, as `divide-y` draws it in a plain list.
  divided?: boolean;
  // Drawn over the top of the scroll area for the first row in view, as a
  // sticky heading of the section that row belongs to.
  stickyHeader?: (firstIndex: number) => ReactNode;
  // Rows of exactly `estimateSize` pixels are not measured: measuring reads
  // the layout of every row drawn, each read after a change a forced layout.
  fixedSize?: boolean;
  // The row kept in view: scrolled to whenever it changes (a selection
  // moved by the keyboard, an item opened from elsewhere).
  activeIndex?: number;
};

export function VirtualList<T>({
  items,
  rowKey,
  renderRow,
  estimateSize,
  overscan,
  maxHeight,
  className,
  role,
  'aria-label': label,
  divided = false,
  stickyHeader,
  fixedSize = false,
  activeIndex,
}: VirtualListProps<T>) {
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
  useEffect(() => {
    if (activeIndex !== undefined && activeIndex >= 0) virtualizer.scrollToIndex(activeIndex, { align: 'auto' });
  }, [activeIndex, virtualizer]);
  const total = virtualizer.getTotalSize();
  return (
    <div ref={scrollRef} data-virtual-list className={cx('overflow-y-auto', className)} style={{ maxHeight }}>
      {stickyHeader && items.length > 0 && (
        // No height of its own: it covers the first row instead of pushing the rows down.
        <div aria-hidden className="sticky top-0 z-[1] h-0 overflow-visible">
          {stickyHeader(virtualizer.range?.startIndex ?? 0)}
        </div>
      )}
      <div role={role} aria-label={label} className="relative w-full" style={{ height: total }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            data-index={row.index}
            ref={fixedSize ? undefined : virtualizer.measureElement}
            className={cx('absolute top-0 left-0 w-full', divided && row.index > 0 && 'border-t border-border')}
            style={{ transform: `translateY(${row.start}px)`, height: fixedSize ? estimateSize : undefined }}
          >
            {renderRow(items[row.index] as T, row.index)}
          </div>
        ))}
      </div>
    </div>
  );
}

export type LongListProps<T> = VirtualListProps<T> & {
  // Up to this many items are drawn as a plain list; more are virtualised.
  plainLimit: number;
  // The element of the plain list, and its classes.
  as?: 'div' | 'ul' | 'ol';
  plainClassName?: string;
};

// A list that is plain while short, so every row is in the page (for the
// page's find, the scroll of the page itself and assistive technology), and
// virtualised in a scroll area of its own once it is long enough to cost a
// noticeable first render.
export function LongList<T>({ plainLimit, as: Element = 'div', plainClassName, activeIndex, ...list }: LongListProps<T>) {
  const plain = list.items.length <= plainLimit;
  const plainList = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (plain && activeIndex !== undefined && activeIndex >= 0) plainList.current?.children[activeIndex]?.scrollIntoView?.({ block: 'nearest' });
  }, [plain, activeIndex]);
  if (plain) {
    return (
      <Element
        ref={(element: HTMLElement | null) => {
          plainList.current = element;
        }}
        role={list.role}
        aria-label={list['aria-label']}
        className={cx(list.divided && 'divide-y divide-border', plainClassName)}
      >
        {list.items.map((item, index) => (
          <Fragment key={list.rowKey(item, index)}>{list.renderRow(item, index)}</Fragment>
        ))}
      </Element>
    );
  }
  return <VirtualList {...list} activeIndex={activeIndex} />;
}
