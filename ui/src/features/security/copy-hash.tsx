// A file's SHA-256 in short form, with a button that copies the whole hash.
// A hash is no secret: it goes through the web view's own clipboard.
import { Check, Copy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { toast } from 'sonner';
import { shortHash } from './security-meta';

const COPIED_FOR_MS = 1500;

export function CopyHash({ hash }: { hash: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(hash);
      setCopied(true);
    } catch {
      toast.error("Couldn't copy the hash", { description: 'Select the hash and copy it manually.' });
    }
  };

  return (
    <span className="inline-flex items-center gap-1">
      <span title={hash} className="font-mono text-[11.5px] text-text-3 select-text">
        SHA-256 {shortHash(hash)}
      </span>
      <button
          type="button"
          title="Copy SHA-256"
          aria-label={copied ? 'SHA-256 copied' : 'Copy SHA-256 hash'}
          onClick={() => void copy()}
          className="inline-flex size-6 items-center justify-center rounded-[6px] text-text-3 hover:bg-surface-hover hover:text-text"
        >
          {copied ? <Check aria-hidden className="size-3.5 text-success" /> : <Copy aria-hidden className="size-3.5" />}
        </button>
    </span>
  );
}
