// The bench's HTTPS clients: a student on its own connections, the failures it shows, latency summaries, and the
// abusive student (run by bench/server-load.mjs and, in a process of its own, by bench/abuser.mjs).
import https from 'node:https';

// What the run as a whole knows: when an instance was killed (performance.now(), else null), and how many requests
// were sent again on a new connection.
export const session = { killedAt: null, retried: 0 };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class student {
  // `width`: kept-alive connections at most, for requests in flight at once.
  constructor(port, ca, name, fresh, width = 1) {
    this.fresh = fresh;
    this.ca = ca;
    this.width = width;
    this.port = port;
    this.name = name;
    this.access = '';
    this.connectAnew();
  }
  // A fresh connection per request, without TLS session resumption, as the app's libcurl handles make it.
  connectAnew() {
    this.agent?.destroy();
    this.agent = this.fresh ? new https.Agent({ keepAlive: false, maxCachedSessions: 0, ca: this.ca })
      : new https.Agent({ keepAlive: true, maxSockets: this.width, ca: this.ca });
    this.connectedAt = null;
  }
  // A kept-alive connection the server closed as idle just as a request went out is retried once
  // on a new one, as HTTP clients do. Once an instance has been killed a write is not sent again: the
  // instance may have stored it before its connections broke.
  async request(method, path, body, auth = true) {
    const first = await this.once(method, path, body, auth);
    if (first.status !== 0 || !first.reused || (session.killedAt !== null && method !== 'GET')) return first;
    session.retried++;
    return this.once(method, path, body, auth);
  }
  once(method, path, body, auth) {
    const payload = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
    const headers = { 'Content-Length': Buffer.byteLength(payload) };
    if (payload && typeof body !== 'string') headers['Content-Type'] = 'application/json';
    if (auth && this.access) headers.Authorization = `Bearer ${this.access}`;
    const started = performance.now();
    return new Promise((resolve) => {
      const req = https.request(
        { host: '127.0.0.1', port: this.port, method, path, headers, agent: this.agent, servername: 'localhost' },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () =>
            resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), ms: performance.now() - started }),
          );
        },
      );
      req.on('socket', (socket) => {
        if (this.connectedAt === null) socket.once('secureConnect', () => (this.connectedAt = performance.now()));
      });
      req.on('error', (error) =>
        resolve({ status: 0, body: String(error), ms: performance.now() - started, reused: req.reusedSocket }),
      );
      req.end(payload);
    });
  }
}

// The first few failures are shown on standard error, so an error count can be explained.
let shown = 0;
export function failed(what, r) {
  if (shown++ < 10) console.error(`bench: ${what}: ${r.status} ${r.body.slice(0, 120)}`);
}

export const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : 0);
export function summary(latencies, errors, elapsedMs) {
  const sorted = latencies.slice().sort((a, b) => a - b);
  return {
    rps: Math.round((latencies.length / elapsedMs) * 1000),
    p50: percentile(sorted, 0.5).toFixed(1),
    p99: percentile(sorted, 0.99).toFixed(1),
    errors,
  };
}

// One student abusing its own account, from `until`'s start to its end: new skills (names of 200 bytes, the
// longest allowed, so that its skill list is as large as it may be) until the server refuses one, then log
// entries of its first skill until refused, then its largest answers, eight requests in flight.
export async function abuseOwnAccount(s, until) {
  const made = { skills: 0, entries: 0, refused: 0, slowed: 0, errors: 0, reads: 0, bytes: 0, readRps: 0 };
  // A 429 for asking too fast (the request budget) is not a bound: the abuser asks again.
  const tooFast = (r) => r.status === 429 && r.body.includes('Too many requests from this account');
  const first = encodeURIComponent('Abuse 0 '.padEnd(200, 'x'));
  for (let i = 0; performance.now() < until; i++) {
    const name = encodeURIComponent(`Abuse ${i} `.padEnd(200, 'x'));
    const r = await s.request('PATCH', `/students/skills/${name}/performance`, { correct: true });
    if (tooFast(r)) (made.slowed++, i--);
    else if (r.status === 429) {
      made.refused++;
      break;
    }
    else if (r.status === 200) made.skills++;
    else (made.errors++, failed('abuser answer', r));
  }
  while (performance.now() < until) {
    const r = await s.request('POST', `/students/skills/${first}/log`, '');
    if (tooFast(r)) made.slowed++;
    else if (r.status === 429) {
      made.refused++;
      break;
    } else if (r.status === 201) made.entries++;
    else (made.errors++, failed('abuser log', r));
  }
  const reads = ['/students/skills/', '/students/skills/history', `/students/skills/${first}/history`];
  const began = performance.now();
  await Promise.all(
    Array.from({ length: 8 }, async (_, lane) => {
      for (let i = lane; performance.now() < until; i++) {
        const r = await s.request('GET', reads[i % reads.length]);
        if (r.status === 200) (made.reads++, (made.bytes += Buffer.byteLength(r.body)));
        else if (tooFast(r)) made.slowed++;
        else (made.errors++, failed('abuser read', r));
      }
    }),
  );
  made.readRps = made.reads ? (made.reads / (performance.now() - began)) * 1000 : 0;
  return made;
}
