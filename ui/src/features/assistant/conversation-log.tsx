// The conversation as the user reads it: their questions, the replies with
// their suggested actions and what was sent, the failures, and the wait.
// Every text is shown as plain text with its line breaks.
import { RotateCcw, Sparkles } from 'lucide-react';
import { Button } from '../../components/ui/button';
import { cx } from '../../components/ui/tone';
import { describeError } from '../../lib/errors';
import { discardedActionsSentence, type ConversationMessage } from './ai-model';
import { SuggestedActionCard, WhatWasSentDisclosure } from './ai-pieces';

export function AssistantAvatar({ size = 'md' }: { size?: 'md' | 'lg' }) {
  return (
    <span
      aria-hidden
      className={cx(
        'inline-flex shrink-0 items-center justify-center rounded-full bg-violet-soft text-violet ring-1 ring-violet/20',
        size === 'lg' ? 'size-12' : 'size-8',
      )}
    >
      <Sparkles className={size === 'lg' ? 'size-6' : 'size-4'} />
    </span>
  );
}

const bubbleText = 'whitespace-pre-wrap break-words select-text';

type AssistantMessage = Extract<ConversationMessage, { role: 'assistant' }>;
type ErrorMessage = Extract<ConversationMessage, { role: 'error' }>;

function AssistantEntry({ message }: { message: AssistantMessage }) {
  return (
    <div className="flex items-start gap-2.5">
      <AssistantAvatar />
      <div className="min-w-0 max-w-[78%] flex-1 space-y-2">
        <div className={cx('rounded-[12px] rounded-tl-[4px] border border-border bg-surface-2 px-3.5 py-2.5', bubbleText)}>
          <span className="sr-only">Velmor AI: </span>
          {message.content}
        </div>
        {message.actions.length > 0 && (
          <div role="group" aria-label="Suggested actions" className="space-y-1.5">
            {message.actions.map((action, index) => (
              <SuggestedActionCard key={`${index}:${action.label}`} action={action} />
            ))}
          </div>
        )}
        {message.discardedActions > 0 && <p className="text-[12px] text-text-3">{discardedActionsSentence(message.discardedActions)}</p>}
        <WhatWasSentDisclosure fields={message.dataSent} provider={message.provider} host={message.sentTo} />
      </div>
    </div>
  );
}

function ErrorEntry({ message, onRetry }: { message: ErrorMessage; onRetry: (() => void) | null }) {
  const { title, description } = describeError(message.error);
  return (
    <div className="flex items-start gap-2.5">
      <AssistantAvatar />
      <div className="min-w-0 max-w-[78%] rounded-[12px] rounded-tl-[4px] border border-danger/25 bg-danger-soft px-3.5 py-2.5">
        <div className="font-semibold text-danger">{title}</div>
        <p className={cx('text-text-2', bubbleText)}>{description}</p>
        <p className="mt-1 text-[12px] text-text-3">No reply was generated.</p>
        {onRetry !== null && (
          <Button size="sm" className="mt-2" icon={<RotateCcw aria-hidden className="size-3.5" />} onClick={onRetry}>
            Retry
          </Button>
        )}
      </div>
    </div>
  );
}

export function ThinkingDots() {
  return (
    <div role="status" aria-label="Velmor AI is thinking" className="flex items-center gap-2.5">
      <AssistantAvatar />
      <span className="inline-flex items-center gap-1 rounded-[12px] border border-border bg-surface-2 px-3 py-2.5">
        {[0, 160, 320].map((delay) => (
          <span key={delay} aria-hidden className="size-1.5 animate-pulse rounded-full bg-text-3" style={{ animationDelay: `${delay}ms`, animationDuration: '1s' }} />
        ))}
        <span className="ml-1.5 text-[12px] text-text-3">Thinking…</span>
      </span>
    </div>
  );
}

export type ConversationLogProps = {
  messages: readonly ConversationMessage[];
  canRetry: (message: ConversationMessage) => boolean;
  onRetry: () => void;
};

export function ConversationLog({ messages, canRetry, onRetry }: ConversationLogProps) {
  return (
    <div role="log" aria-label="Conversation" aria-live="polite" className="space-y-4">
      {messages.map((message) => {
        if (message.role === 'user') {
          return (
            <div key={message.id} className="flex justify-end">
              <div className={cx('max-w-[78%] rounded-[12px] rounded-tr-[4px] bg-accent px-3.5 py-2.5 text-on-accent', bubbleText)}>
                <span className="sr-only">You: </span>
                {message.content}
              </div>
            </div>
          );
        }
        if (message.role === 'assistant') return <AssistantEntry key={message.id} message={message} />;
        return <ErrorEntry key={message.id} message={message} onRetry={canRetry(message) ? onRetry : null} />;
      })}
    </div>
  );
}
