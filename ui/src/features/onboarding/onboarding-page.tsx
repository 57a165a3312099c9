// The first-run page. Until the guided setup exists, "Continue" only records
// that onboarding is done and goes home.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import { appApi, type Settings } from '../../api/app';
import { Button } from '../../components/ui/button';
import { Logo } from '../../components/ui/frames';
import { productName, productSlogan } from '../../lib/brand';
import { describeError } from '../../lib/errors';
import { settingsQuery } from '../settings/queries';

export function OnboardingPage() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const finish = async () => {
    setBusy(true);
    try {
      await appApi.completeOnboarding();
      client.setQueryData<Settings>(settingsQuery.queryKey, (current) =>
        current === undefined ? current : { ...current, onboardingCompleted: true },
      );
      void client.invalidateQueries({ queryKey: settingsQuery.queryKey });
      void navigate('/', { replace: true });
    } catch (reason) {
      const { title, description } = describeError(reason);
      toast.error(title, { description });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex h-full items-center justify-center overflow-y-auto bg-bg p-8">
      <div className="flex max-w-md flex-col items-center gap-3 text-center">
        <Logo size={56} />
        <h1 className="text-[26px] font-semibold">Welcome to {productName}</h1>
        <p className="text-text-2">{productSlogan}</p>
        <p className="text-text-3">The guided setup is not available in this build yet.</p>
        <Button variant="primary" size="lg" loading={busy} onClick={() => void finish()} className="mt-2">
          Continue
        </Button>
      </div>
    </div>
  );
}
