import { Fragment } from 'react';

// A text from the back end that may hold back-quoted spans ("run `npm install`"):
// each span is shown as inline code, without its back-quotes. A lone back-quote
// stays as typed.
export function CodeText({ text }: { text: string }) {
  const parts = text.split(/`([^`\n]+)`/);
  if (parts.length === 1) return <>{text}</>;
  return (
    <>
      {parts.map((part, index) =>
        index % 2 === 1 ? (
          <code key={index} className="rounded-[4px] bg-surface-hover px-1 py-px font-mono text-[0.92em] text-text">
            {part}
          </code>
        ) : (
          <Fragment key={index}>{part}</Fragment>
        ),
      )}
    </>
  );
}
