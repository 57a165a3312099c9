// An application's icon, asked for only once its row comes near the visible
// area; a soft square with an application glyph until then, or for good when
// the application has no icon.
import { useQuery } from '@tanstack/react-query';
import { AppWindow } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { appIconQuery } from './queries';

// Rows this close to the visible area ask for their icon already.
const NEAR_VIEWPORT = '240px';

function useNearViewport<E extends Element>() {
  const ref = useRef<E | null>(null);
  // Where visibility cannot be observed, every icon is asked for at once.
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const element = ref.current;
    if (near || element === null) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setNear(true);
      },
      { rootMargin: NEAR_VIEWPORT },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near]);
  return [ref, near] as const;
}

export type AppIconProps = { path: string; size?: number };

export function AppIcon({ path, size = 32 }: AppIconProps) {
  const [ref, near] = useNearViewport<HTMLSpanElement>();
  const icon = useQuery({ ...appIconQuery(path), enabled: near });
  // An image the web view cannot decode keeps the placeholder.
  const [broken, setBroken] = useState<string | null>(null);
  const source = icon.data != null && icon.data !== broken ? icon.data : null;
  return (
    <span ref={ref} data-app-icon={path} className="inline-flex shrink-0" style={{ width: size, height: size }}>
      {source !== null ? (
        <img
          src={source}
          alt=""
          width={size}
          height={size}
          draggable={false}
          onError={() => setBroken(source)}
          className="size-full object-contain"
        />
      ) : (
        <span
          aria-hidden
          className="inline-flex size-full items-center justify-center rounded-[22%] border border-border bg-surface-2 text-text-3"
        >
          <AppWindow style={{ width: size * 0.56, height: size * 0.56 }} strokeWidth={1.6} />
        </span>
      )}
    </span>
  );
}
