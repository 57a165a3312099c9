// Beside the chat: the metadata context the next message carries, and the
// questions asked lately.
import { useQuery } from '@tanstack/react-query';
import { RefreshCw, ShieldCheck } from 'lucide-react';
import { Link } from 'react-router';
import type { AiStatus } from '../../api/ai';
import { IconButton } from '../../components/ui/button';
import { Card } from '../../components/ui/frames';
import { InlineError } from '../../components/ui/panels';
import { Skeleton } from '../../components/ui/progress';
import { cx } from '../../components/ui/tone';
import { formatRelativeTime } from '../../lib/format';
import { privacyModeNames, readAiHistory, recentQuestions, type HistoryRow } from './ai-model';
import { ContextTree } from './context-tree';
import { aiContextQuery, aiHistoryQuery } from './queries';

function Placeholders({ label, rows }: { label: string; rows: number }) {
  return (
    <div role="status" aria-label={label} className="space-y-2">
      {Array.from({ length: rows }, (_, index) => (
        <Skeleton key={index} className="h-3.5 w-full" />
      ))}
    </div>
  );
}

function ContextCard({ status }: { status: AiStatus | null }) {
  const context = useQuery(aiContextQuery);
  return (
    <Card className="p-4">
      <div className="flex items-center gap-2">
        <ShieldCheck aria-hidden className="size-4 text-accent" />
        <h2 className="flex-1 text-[14px] font-semibold">Context shared with AI</h2>
        <IconButton
          size="sm"
          label="Refresh context"
          disabled={context.isFetching}
          onClick={() => void context.refetch()}
          icon={<RefreshCw aria-hidden className={cx('size-3.5', context.isFetching && 'animate-spin')} />}
        />
      </div>
      <div className="mt-2 flex items-center justify-between gap-2 text-[12px]">
        <span className="text-text-2">Privacy mode</span>
        {status === null ? (
          <Skeleton className="h-3.5 w-20" />
        ) : (
          <Link to="/settings" className="font-medium text-accent hover:underline">
            {privacyModeNames[status.privacyMode]}
          </Link>
        )}
      </div>
      <p className="mt-2 text-[12px] text-text-3">
        Exactly what accompanies your next message, along with the conversation. No file contents, full paths, passwords or vault data.
      </p>
      <div className="mt-3 max-h-[420px] overflow-y-auto">
        {context.isPending ? (
          <Placeholders label="Loading context" rows={6} />
        ) : context.isError ? (
          <InlineError error={context.error} />
        ) : (
          <ContextTree context={context.data} />
        )}
      </div>
    </Card>
  );
}

function RecentRow({ row, onPick }: { row: HistoryRow; onPick: (prompt: string) => void }) {
  const answered = row.status === 'ok';
  return (
    <li>
      <button
        type="button"
        title="Use this question again"
        onClick={() => onPick(row.prompt)}
        className="flex w-full items-start gap-2 rounded-[8px] px-2 py-1.5 text-left hover:bg-surface-hover"
      >
        <span aria-hidden className={cx('mt-1.5 size-1.5 shrink-0 rounded-full', answered ? 'bg-text-3' : 'bg-danger')} />
        <span className="min-w-0 flex-1">
          <span className="block truncate text-[13px]">{row.prompt}</span>
          <span className="block text-[11px] text-text-3">
            {row.createdAt === '' ? '' : formatRelativeTime(row.createdAt)}
            {!answered && ' · no reply'}
          </span>
        </span>
      </button>
    </li>
  );
}

function RecentCard({ onPick }: { onPick: (prompt: string) => void }) {
  const history = useQuery(aiHistoryQuery(20));
  let body;
  if (history.isPending) body = <Placeholders label="Loading recent questions" rows={4} />;
  else if (history.isError) body = <InlineError error={history.error} />;
  else {
    const rows = recentQuestions(readAiHistory(history.data));
    body =
      rows.length === 0 ? (
        <p className="text-[12px] text-text-3">Your recent questions will appear here.</p>
      ) : (
        <ul className="-mx-2">
          {rows.map((row) => (
            <RecentRow key={row.id} row={row} onPick={onPick} />
          ))}
        </ul>
      );
  }
  return (
    <Card className="p-4">
      <h2 className="mb-2 text-[14px] font-semibold">Recent</h2>
      {body}
    </Card>
  );
}

export function AssistantSidePanel({ status, onPick }: { status: AiStatus | null; onPick: (prompt: string) => void }) {
  return (
    <aside aria-label="Context and recent questions" className="hidden w-[300px] shrink-0 flex-col gap-4 lg:flex">
      <ContextCard status={status} />
      <RecentCard onPick={onPick} />
    </aside>
  );
}
