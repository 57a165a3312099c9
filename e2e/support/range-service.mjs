// A stand-in for the password range service of the breach check, on the
// loopback address over HTTPS: a certificate for IP 127.0.0.1 is made at
// start (openssl req -x509), and the program is told to trust it with
// --ca-file. It answers GET /range/{5 hex digits} like the real service:
// the 35-digit suffixes of the known hashes under that prefix with their
// counts, and padding rows of count 0.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sha1 = (text) => createHash('sha1').update(text, 'utf8').digest('hex').toUpperCase();

// `breached`: password → how often the corpus has seen it.
export async function startRangeService(breached) {
  const folder = mkdtempSync(join(tmpdir(), 'velmor-range-'));
  const [key, cert] = [join(folder, 'key.pem'), join(folder, 'cert.pem')];
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  ], { stdio: 'ignore' });
  const known = new Map(Object.entries(breached).map(([password, count]) => [sha1(password), count]));
  const requests = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    const match = /^\/range\/([0-9A-F]{5})$/i.exec(request.url ?? '');
    requests.push(request.url);
    if (request.method !== 'GET' || match === null) {
      response.writeHead(404).end();
      return;
    }
    const prefix = match[1].toUpperCase();
    const rows = [...known].filter(([hash]) => hash.startsWith(prefix)).map(([hash, count]) => `${hash.slice(5)}:${count}`);
    rows.push('0000000000000000000000000000000000A:0', '0000000000000000000000000000000000B:0');
    response.writeHead(200, { 'content-type': 'text/plain' }).end(rows.join('\r\n'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    baseUrl: `https://127.0.0.1:${server.address().port}`,
    caFile: cert,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => {
          rmSync(folder, { recursive: true, force: true });
          resolve();
        });
      }),
  };
}
