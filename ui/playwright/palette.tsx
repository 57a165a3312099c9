// Test-only page: the command palette over a page of the app, inside a
// MemoryRouter that shows where the palette led. "?edition=full" gives the
// full edition's palette. Built into test-artifacts/, never into dist/.
import { QueryClientProvider } from '@tanstack/react-query';
import { HardDrive, ShieldCheck, Trash } from 'lucide-react';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter, useLocation } from 'react-router';
import { EditionCommandPalette } from '../src/app/command-palette';
import { editionNamed, editions } from '../src/lib/edition';
import { useUiStore } from '../src/app/ui-store';
import { ShortcutKeys } from '../src/components/ui/badges';
import { Button } from '../src/components/ui/button';
import { PageFrame, PageHeader, StatTile } from '../src/components/ui/frames';
import { createQueryClient } from '../src/lib/query-client';
import './kit.css';

const features = editions[editionNamed(new URLSearchParams(window.location.search).get('edition') ?? '')];

function CurrentRoute() {
  const location = useLocation();
  return (
    <p className="meta-line" data-testid="route">
      {`${location.pathname} ${JSON.stringify(location.state)}`}
    </p>
  );
}

function Behind() {
  const openPalette = useUiStore((state) => state.setCommandPalette);
  return (
    <PageFrame>
      <PageHeader
        title="Good morning"
        description="Your computer at a glance."
        actions={
          <Button onClick={() => openPalette(true)}>
            Search <ShortcutKeys keys={['Ctrl', 'K']} />
          </Button>
        }
      />
      <div className="mb-6 grid grid-cols-3 gap-4">
        <StatTile icon={<HardDrive className="size-4" />} value="128 GB" label="Free space" detail="of 512 GB" />
        <StatTile icon={<Trash className="size-4" />} value="4.2 GB" label="Reclaimable" detail="in 12 places" />
        <StatTile icon={<ShieldCheck className="size-4" />} tone="success" value="0" label="Threats" detail="last scan today" />
      </div>
      <CurrentRoute />
    </PageFrame>
  );
}

const root = document.getElementById('root');
if (root === null) throw new Error('the page has no #root element');
createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter>
        <Behind />
        <EditionCommandPalette features={features} />
      </MemoryRouter>
    </QueryClientProvider>
  </StrictMode>,
);
