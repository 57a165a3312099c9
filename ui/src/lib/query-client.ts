// The one query cache of the front end and its defaults.
import { QueryClient, type DefaultOptions } from '@tanstack/react-query';
import { VelmorError } from './bridge';

// One more try after a first failure, but never when there is no desktop shell to ask.
export function shouldRetryQuery(failureCount: number, error: unknown): boolean {
  if (VelmorError.from(error).kind === 'DesktopRuntimeRequired') return false;
  return failureCount < 1;
}

export const queryDefaults = {
  queries: {
    retry: shouldRetryQuery,
    refetchOnWindowFocus: false,
    staleTime: 15_000,
  },
  mutations: { retry: false },
} satisfies DefaultOptions;

export function createQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: queryDefaults });
}
