import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import { App } from './App';
import { createQueryClient } from './lib/query-client';
import './index.css';

const root = document.getElementById('root');
if (root === null) throw new Error('the page has no #root element');
const queryClient = createQueryClient();
createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <App />
      <Toaster position="bottom-right" closeButton richColors={false} toastOptions={{ className: 'velmor-toast' }} />
    </QueryClientProvider>
  </StrictMode>,
);
