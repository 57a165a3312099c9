// The stand-in of a page this build does not have yet: it names the page and
// says so. Each page module replaces it with the real page.
import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { PageFrame, PageHeader } from './ui/frames';

const NOT_AVAILABLE = 'This page is not available in this build yet.';

export type PlaceholderPageProps = {
  title: string;
  icon: LucideIcon;
  children?: ReactNode;
};

export function PlaceholderPage({ title, icon: Icon, children }: PlaceholderPageProps) {
  return (
    <PageFrame>
      <PageHeader title={title} description={NOT_AVAILABLE} icon={<Icon className="size-5" />} />
      {children}
    </PageFrame>
  );
}
