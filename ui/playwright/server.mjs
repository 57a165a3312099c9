// A tiny static server on 127.0.0.1 that sends the desktop shell's content
// security policy with every page, read from the shell's own configuration.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const shellConfig = fileURLToPath(new URL('../../src/shell_core/shell_config.cpp', import.meta.url));

export async function shellContentSecurityPolicy() {
  const source = await readFile(shellConfig, 'utf8');
  const table = source.slice(source.indexOf('kCspDirectives'), source.indexOf('}};'));
  const directives = [...table.matchAll(/\{"([a-z-]+)",\s*"([^"]*)"\}/g)].map(([, name, value]) => `${name} ${value}`);
  if (directives.length === 0) throw new Error('no policy directives found in shell_config.cpp');
  return directives.join('; ');
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

// Serves `root`; resolves to { url, close }.
export async function serveStatic(root) {
  const policy = await shellContentSecurityPolicy();
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (!file.startsWith(root + sep) && file !== root) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': types[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': policy,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, policy, close: () => new Promise((resolve) => server.close(resolve)) };
}
