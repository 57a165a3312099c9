// A screen that fails to render is replaced by this panel; the rest of the
// window stays, and "Try again" renders the screen anew.
import { TriangleExclamationPoint } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from '../components/ui/button';
import { StartFrameHandOff } from './start-frame';

type ErrorBoundaryProps = { children: ReactNode; onReset?: () => void };
type ErrorBoundaryState = { error: Error | null };

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : 'Unknown error';
}

export function ScreenFailedPanel({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <div className="flex h-full min-h-[320px] w-full items-center justify-center p-8">
      <StartFrameHandOff />
      <div role="alert" className="flex max-w-md flex-col items-center gap-3 text-center animate-fade-in">
        <span aria-hidden className="inline-flex size-12 items-center justify-center rounded-[12px] border border-border bg-surface text-warning">
          <TriangleExclamationPoint className="size-5" />
        </span>
        <h2 className="text-[17px] font-semibold">This screen stopped responding</h2>
        <p className="text-text-2">
          Nothing on your computer was changed. You can try this screen again, and your files, vault and quarantine are untouched.
        </p>
        <code className="selectable max-w-full rounded-[6px] bg-surface-hover px-2 py-1 font-mono text-[11px] break-words text-text-2">
          {messageOf(error)}
        </code>
        <Button variant="primary" onClick={onRetry} className="mt-1">
          Try again
        </Button>
      </div>
    </div>
  );
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { error: error instanceof Error ? error : new Error(messageOf(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.warn('a screen failed to render', error, info.componentStack);
  }

  private readonly retry = () => {
    this.props.onReset?.();
    this.setState({ error: null });
  };

  render() {
    if (this.state.error !== null) return <ScreenFailedPanel error={this.state.error} onRetry={this.retry} />;
    return this.props.children;
  }
}
