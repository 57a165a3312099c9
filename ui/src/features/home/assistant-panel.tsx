// Home's small assistant: a question typed or picked here is handed to the
// Assistant page, which sends it.
import { ArrowUp, Lock } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { Link, useNavigate } from 'react-router';
import { Badge } from '../../components/ui/badges';
import { Card } from '../../components/ui/frames';
import { greeting } from '../../lib/format';
import { chatText, cutToCodePoints, HomePrompts } from '../assistant/ai-model';
import { AiStatusPill } from '../assistant/ai-pieces';
import { AssistantAvatar } from '../assistant/conversation-log';
import { useAiStatus } from '../assistant/queries';

export function AssistantPanel() {
  const navigate = useNavigate();
  const { view } = useAiStatus();
  const [text, setText] = useState('');

  const handOver = (value: string) => {
    const prompt = chatText(value);
    if (prompt !== '') void navigate('/assistant', { state: { prompt } });
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    handOver(text);
  };

  return (
    <Card aria-label="Velmor AI" role="region" className="flex flex-col gap-4 p-4">
      <div className="flex items-start gap-3">
        <AssistantAvatar />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 className="text-[15px] font-semibold">Velmor AI</h2>
            <Badge tone="violet">BETA</Badge>
          </div>
          <p className="text-[12px] text-text-3">Your intelligent computer assistant.</p>
        </div>
        {view !== null && view.kind !== 'online' && <AiStatusPill view={view} loading={false} />}
      </div>
      <p className="text-[14px] font-medium">{greeting()}! How can I help you today?</p>
      <div className="flex flex-col gap-1.5">
        {HomePrompts.map((prompt) => (
          <button
            key={prompt}
            type="button"
            onClick={() => handOver(prompt)}
            className="rounded-[9px] border border-border bg-surface px-3 py-2 text-left text-[13px] hover:border-border-strong hover:bg-surface-2"
          >
            {prompt}
          </button>
        ))}
      </div>
      <form onSubmit={onSubmit} className="flex items-center gap-2 rounded-[10px] border border-border bg-surface px-2.5 py-1.5 focus-within:border-accent">
        <input
          aria-label="Ask Velmor AI"
          placeholder="Ask Velmor AI anything…"
          value={text}
          // The limit counts code points, as the back end does.
          onChange={(event) => setText(cutToCodePoints(event.target.value))}
          className="min-w-0 flex-1 bg-transparent text-[13px] outline-none placeholder:text-text-3"
        />
        <button
          type="submit"
          aria-label="Send"
          disabled={text.trim() === ''}
          className="inline-flex size-7 shrink-0 items-center justify-center rounded-full bg-accent text-on-accent hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-40"
        >
          <ArrowUp aria-hidden className="size-3.5" />
        </button>
      </form>
      <p className="flex items-start gap-1.5 text-[12px] text-text-3">
        <Lock aria-hidden className="mt-0.5 size-3.5 shrink-0" />
        <span>
          Your files stay on your computer. Only metadata is sent to AI.{' '}
          <Link to="/privacy" className="font-medium text-accent hover:underline">
            Privacy Center
          </Link>
        </span>
      </p>
    </Card>
  );
}
