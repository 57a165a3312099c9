// A loopback fake of the vendor's AI gateway, over HTTPS with a certificate
// made for the run (the program is started with `--service-url` at `url` and
// `--ca-file` at `cert`), and the unlocked keyring the AI client needs.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

// `routes` maps a POST path to a function from the parsed request body to the
// reply body. GET /v1/health answers 204; anything else 404. `requests`
// lists the POSTs, `healthChecks` counts the health requests.
export async function startFakeGateway(folder, routes) {
  const key = join(folder, 'gateway-key.pem');
  const cert = join(folder, 'gateway-cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert,
  ], { stdio: 'ignore' });
  const requests = [];
  let healthChecks = 0;
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      if (request.method === 'GET' && request.url === '/v1/health') {
        healthChecks += 1;
        response.writeHead(204).end();
        return;
      }
      const route = request.method === 'POST' ? routes[request.url] : undefined;
      if (route === undefined) {
        response.writeHead(404).end();
        return;
      }
      const sent = JSON.parse(body);
      requests.push({ url: request.url, headers: request.headers, body: sent });
      response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(route(sent)));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}`,
    cert,
    requests,
    get healthChecks() {
      return healthChecks;
    },
    // Stops listening and drops the open connections, so the next request is refused.
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The AI client keeps its install id in the Secret Service. A keyring daemon
// that has no unlocked login keyring would prompt (and, with no one to
// answer, stall the first AI request for a minute): this starts one unlocked
// with an empty password in the test's home, replacing any earlier one.
export function startUnlockedKeyring() {
  execFileSync('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets', '--daemonize'], {
    input: '\n',
    stdio: ['pipe', 'ignore', 'ignore'],
  });
}
