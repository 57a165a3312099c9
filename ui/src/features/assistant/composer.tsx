// Where the user writes to Velmor AI. Enter sends, Shift+Enter breaks the
// line, and the Enter that finishes an input method's composition is left to
// the input method.
import { ArrowUp } from 'lucide-react';
import { forwardRef, useImperativeHandle, useRef, type KeyboardEvent } from 'react';
import { cx } from '../../components/ui/tone';
import { cutToCodePoints } from './ai-model';

const MAX_HEIGHT_PX = 168;

export type ComposerHandle = { focus: () => void; resize: () => void };

export type ComposerProps = {
  value: string;
  onChange: (value: string) => void;
  onSend: () => void;
  available: boolean;
  sending: boolean;
  placeholder: string;
};

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(
  { value, onChange, onSend, available, sending, placeholder },
  ref,
) {
  const area = useRef<HTMLTextAreaElement>(null);
  const resize = () => {
    const element = area.current;
    if (element === null) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(element.scrollHeight, MAX_HEIGHT_PX)}px`;
  };
  useImperativeHandle(ref, () => ({ focus: () => area.current?.focus(), resize }));

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    // 229 is what a browser reports for a key an input method has taken.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    onSend();
  };

  return (
    <div className="border-t border-border p-3">
      <div
        className={cx(
          'flex items-end gap-2 rounded-[12px] border border-border bg-surface px-3 py-2 focus-within:border-accent',
          !available && 'opacity-60',
        )}
      >
        <textarea
          ref={area}
          rows={1}
          aria-label="Message Velmor AI"
          placeholder={placeholder}
          disabled={!available}
          value={value}
          onChange={(event) => {
            // The limit counts code points, as the back end does; maxLength would count UTF-16 units.
            onChange(cutToCodePoints(event.target.value));
            resize();
          }}
          onKeyDown={onKeyDown}
          className="max-h-[168px] min-h-[24px] flex-1 resize-none bg-transparent py-1 text-[14px] leading-6 outline-none placeholder:text-text-3 disabled:cursor-not-allowed"
        />
        <button
          type="button"
          aria-label="Send message"
          disabled={!available || sending || value.trim() === ''}
          onClick={onSend}
          className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent text-on-accent hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-40"
        >
          <ArrowUp aria-hidden className="size-4" />
        </button>
      </div>
      <div className="mt-1.5 flex flex-wrap items-center justify-between gap-2 px-1 text-[11px] text-text-3">
        <span>
          <kbd className="font-sans">↵</kbd> send <span aria-hidden>·</span> <kbd className="font-sans">⇧</kbd>
          <kbd className="font-sans">↵</kbd> new line
        </span>
        <span>Velmor AI suggests actions — nothing runs until you click and confirm.</span>
      </div>
    </div>
  );
});
