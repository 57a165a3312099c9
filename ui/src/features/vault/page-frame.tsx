// The frame of the gated vault pages: header with the Lock button, the gate
// around the content. Browser pages fill the window's height; a scrolling
// page uses the ordinary column.
import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { PageFrame, PageHeader } from '../../components/ui/frames';
import { LockVaultButton, VaultGate } from './gate';

export type VaultPageFrameProps = {
  title: string;
  description: string;
  icon: LucideIcon;
  actions?: ReactNode;
  scrolling?: boolean;
  children: ReactNode;
};

export function VaultPageFrame({ title, description, icon: Icon, actions, scrolling = false, children }: VaultPageFrameProps) {
  const header = (
    <PageHeader
      title={title}
      description={description}
      icon={<Icon className="size-5" />}
      actions={
        <>
          {actions}
          <LockVaultButton />
        </>
      }
    />
  );
  if (scrolling) {
    return (
      <PageFrame>
        {header}
        <VaultGate>{children}</VaultGate>
      </PageFrame>
    );
  }
  return (
    <div className="mx-auto flex h-full w-full max-w-[1480px] flex-col px-7 py-6">
      {header}
      <div className="flex min-h-0 flex-1 flex-col">
        <VaultGate>{children}</VaultGate>
      </div>
    </div>
  );
}
