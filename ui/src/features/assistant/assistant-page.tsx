// The chat with Velmor AI. Replies come with suggested actions that only
// navigate; the page that opens asks before anything changes. Nothing of a
// conversation outlives the visit.
import { ClipboardList, FolderInput, KeyRound, ShieldCheck, Sparkles } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { Badge } from '../../components/ui/badges';
import { Button } from '../../components/ui/button';
import { Card, PageFrame, PageHeader } from '../../components/ui/frames';
import { ErrorState } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { cutToCodePoints, SuggestedPrompts, type AiStatusView } from './ai-model';
import { AiStatusPill, AiUnavailableNotice } from './ai-pieces';
import { Composer, type ComposerHandle } from './composer';
import { AssistantAvatar, ConversationLog, ThinkingDots } from './conversation-log';
import { useAiStatus } from './queries';
import { AssistantSidePanel } from './side-panel';
import { useConversation } from './use-conversation';

const offlineLinks: readonly { label: string; to: string; state?: object; icon: ReactNode }[] = [
  { label: 'Scan with Smart Clean', to: '/clean/smart', state: { autostart: 'smart_clean' }, icon: <Sparkles aria-hidden className="size-4" /> },
  { label: 'Organize Downloads with rules', to: '/organize/downloads', icon: <FolderInput aria-hidden className="size-4" /> },
  { label: 'Run a security scan', to: '/protect/scan', state: { autostart: 'security_quick' }, icon: <ShieldCheck aria-hidden className="size-4" /> },
  { label: 'Check password health', to: '/vault/health', icon: <KeyRound aria-hidden className="size-4" /> },
];

function OfflineWelcome({ view }: { view: AiStatusView }) {
  return (
    <div className="space-y-4">
      <AiUnavailableNotice view={view} />
      <div className="mx-auto max-w-lg">
        <h3 className="mb-2 text-[12px] font-semibold tracking-wide text-text-3 uppercase">Do it yourself, offline</h3>
        <div className="grid gap-2 sm:grid-cols-2">
          {offlineLinks.map((link) => (
            <Link
              key={link.label}
              to={link.to}
              state={link.state}
              className="flex items-center gap-2 rounded-[10px] border border-border bg-surface px-3 py-2.5 text-[13px] font-medium hover:border-border-strong hover:bg-surface-2"
            >
              <span className="text-accent">{link.icon}</span>
              {link.label}
            </Link>
          ))}
        </div>
      </div>
    </div>
  );
}

function Welcome({ onPick }: { onPick: (prompt: string) => void }) {
  return (
    <div className="flex flex-col items-center gap-3 py-6 text-center">
      <AssistantAvatar size="lg" />
      <h2 className="text-[18px] font-semibold">How can I help with your computer?</h2>
      <p className="max-w-md text-text-2">Ask about storage, cleanup, security or passwords. Velmor AI sees summaries, never your files.</p>
      <div className="mt-2 grid w-full max-w-2xl gap-2 sm:grid-cols-3">
        {SuggestedPrompts.map((prompt) => (
          <button
            key={prompt}
            type="button"
            onClick={() => onPick(prompt)}
            className="rounded-[10px] border border-border bg-surface px-3 py-2.5 text-left text-[13px] hover:border-border-strong hover:bg-surface-2"
          >
            {prompt}
          </button>
        ))}
      </div>
    </div>
  );
}

function WelcomePlaceholder() {
  return (
    <div role="status" aria-label="Checking Velmor AI" className="flex flex-col items-center gap-3 py-6">
      <Skeleton className="size-12 rounded-full" />
      <Skeleton className="h-4 w-64" />
      <div className="mt-2 grid w-full max-w-2xl gap-2 sm:grid-cols-3">
        {Array.from({ length: 9 }, (_, index) => (
          <Skeleton key={index} className="h-10 w-full rounded-[10px]" />
        ))}
      </div>
    </div>
  );
}

function composerPlaceholder(pending: boolean, available: boolean, view: AiStatusView | null): string {
  if (pending) return 'Checking Velmor AI…';
  if (available) return 'Ask about storage, cleanup, security or passwords…';
  return `Velmor AI is unavailable — ${view?.label ?? 'offline'}`;
}

// A question handed over by Home or the command palette: sent once the status
// is known and the AI answers, else left in the composer. The history entry
// loses the state first, so going back and forth never sends it again.
function usePromptHandOver(ready: boolean, available: boolean, send: (text: string) => boolean, fill: (text: string) => void) {
  const location = useLocation();
  const navigate = useNavigate();
  const consumed = useRef(false);
  useEffect(() => {
    if (consumed.current || !ready) return;
    const prompt: unknown = (location.state as { prompt?: unknown } | null)?.prompt;
    if (typeof prompt !== 'string' || prompt.trim() === '') return;
    consumed.current = true;
    void navigate(location.pathname, { replace: true, state: null });
    if (!available || !send(prompt)) fill(cutToCodePoints(prompt));
  }, [ready, available, send, fill, location, navigate]);
}

export function AssistantPage() {
  const ai = useAiStatus();
  const { status, view, available } = ai;
  const [input, setInput] = useState('');
  const composer = useRef<ComposerHandle>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const refetchStatus = ai.refetch;

  const focusComposer = useCallback(() => composer.current?.focus(), []);
  const conversation = useConversation({
    status,
    available,
    refetchStatus: () => void refetchStatus(),
    afterExchange: focusComposer,
  });
  const { messages, sending, send } = conversation;

  const sendText = useCallback(
    (text: string) => {
      const sent = send(text);
      if (sent) {
        setInput('');
        requestAnimationFrame(() => {
          composer.current?.resize();
          composer.current?.focus();
        });
      }
      return sent;
    },
    [send],
  );
  const fillComposer = useCallback((text: string) => {
    setInput(cutToCodePoints(text));
    requestAnimationFrame(() => {
      composer.current?.resize();
      composer.current?.focus();
    });
  }, []);
  usePromptHandOver(!ai.isPending, available, sendText, fillComposer);

  useEffect(() => {
    scroller.current?.scrollTo?.({ top: scroller.current.scrollHeight, behavior: 'smooth' });
  }, [messages, sending]);

  const newConversation = () => {
    conversation.reset();
    setInput('');
    requestAnimationFrame(() => {
      composer.current?.resize();
      composer.current?.focus();
    });
  };

  const empty = messages.length === 0;
  let welcome: ReactNode = null;
  if (empty && ai.isError && status === null) welcome = <ErrorState error={ai.error} onRetry={() => void ai.refetch()} />;
  else if (empty && !sending) {
    if (ai.isPending) welcome = <WelcomePlaceholder />;
    else if (!available && view !== null) welcome = <OfflineWelcome view={view} />;
    else welcome = <Welcome onPick={sendText} />;
  }

  return (
    <PageFrame wide>
      <PageHeader
        icon={<Sparkles aria-hidden className="size-5" />}
        title="Velmor AI"
        description="Your intelligent computer assistant. It advises — you decide."
        actions={
          <>
            <Badge tone="violet">BETA</Badge>
            <AiStatusPill view={view} loading={ai.isPending} />
            <Button size="sm" icon={<ClipboardList aria-hidden className="size-3.5" />} disabled={empty && !sending} onClick={newConversation}>
              New conversation
            </Button>
          </>
        }
      />
      <div className="flex items-start gap-4">
        <Card className="flex min-h-[420px] min-w-0 flex-1 flex-col">
          <div ref={scroller} className="max-h-[calc(100vh-300px)] min-h-[420px] flex-1 overflow-y-auto p-4">
            {welcome}
            {!empty && <ConversationLog messages={messages} canRetry={conversation.canRetry} onRetry={conversation.retry} />}
            {sending && (
              <div className="mt-4">
                <ThinkingDots />
              </div>
            )}
            {!empty && view !== null && !available && !sending && (
              <div className="mt-4">
                <AiUnavailableNotice view={view} compact />
              </div>
            )}
          </div>
          <Composer
            ref={composer}
            value={input}
            onChange={setInput}
            onSend={() => sendText(input)}
            available={available}
            sending={sending}
            placeholder={composerPlaceholder(ai.isPending, available, view)}
          />
        </Card>
        <AssistantSidePanel status={status} onPick={fillComposer} />
      </div>
    </PageFrame>
  );
}
