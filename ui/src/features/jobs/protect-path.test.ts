import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeRuntime } from '../../test/fake-runtime';
import { protectPath } from './protect-path';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

beforeEach(() => {
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});

afterEach(() => {
  delete window.__VELMOR__;
});

describe('protectPath', () => {
  it('adds a path exclusion and names the shortened path', async () => {
    const runtime = installFakeRuntime(() => ({ id: 'e1' }));
    expect(await protectPath('/Users/you/Movies/clip.mov')).toBe(true);
    expect(runtime.invoke).toHaveBeenCalledExactlyOnceWith('add_exclusion', {
      kind: 'path',
      value: '/Users/you/Movies/clip.mov',
      note: 'Protected from Clean',
    });
    expect(toast.success).toHaveBeenCalledExactlyOnceWith('Protected', { description: '~/Movies/clip.mov will never be cleaned.' });
  });

  it('shortens a path under the given home folder', async () => {
    installFakeRuntime(() => ({ id: 'e1' }));
    await protectPath('/home/ana/film.mkv', '/home/ana');
    expect(toast.success).toHaveBeenCalledWith('Protected', { description: '~/film.mkv will never be cleaned.' });
  });

  it('reports a refusal with the described error', async () => {
    installFakeRuntime(() => Promise.reject({ kind: 'Mystery', message: 'refused', path: null }));
    expect(await protectPath('/tmp/x')).toBe(false);
    expect(toast.success).not.toHaveBeenCalled();
    expect(toast.error).toHaveBeenCalledExactlyOnceWith('Something went wrong', { description: 'refused' });
  });
});
