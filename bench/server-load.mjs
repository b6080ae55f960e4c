// Load generator for quorvix-server: N concurrent students, each on its own kept-alive HTTPS
// connection, log in, then send answers, log progress and read histories; then every student
// reads the cheapest endpoint as fast as it can, against the server and against the floor (the
// same HTTPS layer answering a fixed body). Prints a Markdown table. Not part of `make test`.
// Last, a separate section: one client's flood of sign-ups against another student's login time.
// Usage: node bench/server-load.mjs SERVER FLOOR [--students 50,200,1000] [--seconds 15] [--database URL]
//        [--registration-flood 128 (0 skips it)]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const [serverBin, floorBin] = args;
// `--students 0` leaves only the sign-up section.
const counts = option('--students', '50,200,1000').split(',').map(Number).filter((n) => n > 0);
const seconds = Number(option('--seconds', '15'));
const database = option('--database', '');
const floodSize = Number(option('--registration-flood', '128'));
let retried = 0;
const tick = 1000 / Number(process.env.CLK_TCK ?? 100);

function start(bin, argv) {
  const child = spawn(bin, argv, { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const match = /listening on https:\/\/(.*):(\d+)$/.exec(line);
      if (!match) reject(new Error(`unexpected line ${line}`));
      resolve({ child, port: Number(match[2]) });
    });
    child.once('exit', (code) => reject(new Error(`${bin} exited with ${code}`)));
  });
}

function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * tick;
}
function peakRssMb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Math.round(Number(line.split(/\s+/)[1]) / 1024);
}

class student {
  constructor(port, ca, name) {
    this.agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca });
    this.port = port;
    this.name = name;
    this.access = '';
    this.connectedAt = null;
  }
  // A kept-alive connection the server closed as idle just as a request went out is retried once
  // on a new one, as HTTP clients do.
  async request(method, path, body, auth = true) {
    const first = await this.once(method, path, body, auth);
    if (first.status !== 0 || !first.reused) return first;
    retried++;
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
function failed(what, r) {
  if (shown++ < 10) console.error(`bench: ${what}: ${r.status} ${r.body.slice(0, 120)}`);
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : 0);
function summary(latencies, errors, elapsedMs) {
  const sorted = latencies.slice().sort((a, b) => a - b);
  return {
    rps: Math.round((latencies.length / elapsedMs) * 1000),
    p50: percentile(sorted, 0.5).toFixed(1),
    p99: percentile(sorted, 0.99).toFixed(1),
    errors,
  };
}

async function pool(items, width, work) {
  let next = 0;
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < items.length) await work(items[next++]);
    }),
  );
}

// Every student hits `path` in a loop for `ms`.
async function hammer(students, path, ms) {
  const latencies = [];
  let errors = 0;
  const until = performance.now() + ms;
  const began = performance.now();
  await Promise.all(
    students.map(async (s) => {
      while (performance.now() < until) {
        const r = await s.request('GET', path);
        if (r.status === 200) latencies.push(r.ms);
        else (errors++, failed(path, r));
      }
    }),
  );
  return summary(latencies, errors, performance.now() - began);
}

const bkt = (p, correct) => {
  const post = correct ? (p * 0.9) / (p * 0.9 + (1 - p) * 0.2) : (p * 0.1) / (p * 0.1 + (1 - p) * 0.8);
  return post + (1 - post) * 0.1;
};

async function measure(count) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvix-bench-'));
  const flags = ['--port', '0', '--data-dir', dir, '--max-connections', '20000', '--max-connections-per-address',
    '20000', '--login-attempts-per-address', '0', '--registrations-per-address', '0'];
  if (database) flags.push('--database', database);
  const { child, port } = await start(serverBin, flags);
  const ca = readFileSync(join(dir, 'ca.pem'));
  const students = Array.from({ length: count }, (_, i) => new student(port, ca, `student${i}`));

  // Accounts are made beforehand, a few at a time (each one hashes a password).
  await pool(students, 8, async (s) => {
    const r = await s.request('POST', '/accounts/register',
      { first_name: 'S', last_name: s.name, username: s.name, password: `password-${s.name}` }, false);
    if (r.status !== 201) throw new Error(`register ${r.status} ${r.body}`);
  });
  for (const s of students) s.agent.destroy(), (s.agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca }));
  for (const s of students) s.connectedAt = null;

  // Everyone arrives at once: connect and log in.
  const cpu0 = cpuMs(child.pid);
  const arrival = performance.now();
  let loginErrors = 0;
  const loginLatencies = [];
  await Promise.all(
    students.map(async (s) => {
      const login = await s.request('POST', '/accounts/login', { username: s.name, password: `password-${s.name}` }, false);
      if (login.status !== 200) return void (loginErrors++, failed('login', login));
      loginLatencies.push(login.ms);
      const token = await s.request('POST', '/accounts/validate', { token: login.body }, false);
      if (token.status !== 200) return void (loginErrors++, failed('validate', token));
      s.access = JSON.parse(token.body).jwt_token;
    }),
  );
  const loginMs = performance.now() - arrival;
  const connectedWithin = Math.max(...students.map((s) => (s.connectedAt ?? Infinity) - arrival)) / 1000;

  // The student mix: answers, a log, history reads.
  const latencies = [];
  let errors = 0;
  const expected = new Map();
  const until = performance.now() + seconds * 1000;
  const began = performance.now();
  await Promise.all(
    students.map(async (s, index) => {
      const skill = `Skill ${index % 7}`;
      let p = 0.3;
      let logs = 0;
      let ok = true;
      while (performance.now() < until && s.access) {
        for (let q = 0; q < 5; q++) {
          const correct = (index + q) % 3 !== 0;
          const r = await s.request('PATCH', `/students/skills/${encodeURIComponent(skill)}/performance`, { correct });
          if (r.status === 200) (p = bkt(p, correct)), latencies.push(r.ms);
          else (errors++, (ok = false), failed('answer', r));
        }
        const log = await s.request('POST', `/students/skills/${encodeURIComponent(skill)}/log`, '');
        if (log.status === 201) (logs++, latencies.push(log.ms));
        else (errors++, (ok = false), failed('log', log));
        for (const path of ['/students/skills/history', `/students/skills/${encodeURIComponent(skill)}/history`, '/students/skills/']) {
          const r = await s.request('GET', path);
          if (r.status === 200) latencies.push(r.ms);
          else (errors++, failed(path, r));
        }
      }
      expected.set(s, { skill, p, logs, ok });
    }),
  );
  const mix = summary(latencies, errors, performance.now() - began);

  // Acknowledged writes that are not there afterwards.
  let lost = 0;
  await Promise.all(
    students.map(async (s) => {
      const want = expected.get(s);
      if (!want || !want.ok) return;
      const history = await s.request('GET', `/students/skills/${encodeURIComponent(want.skill)}/history`);
      const entries = history.status === 200 ? JSON.parse(history.body) : [];
      if (entries.length !== want.logs) lost += Math.abs(entries.length - want.logs);
      const list = await s.request('GET', '/students/skills/');
      const row = list.status === 200 ? JSON.parse(list.body).find((r) => r.skill_name === want.skill) : undefined;
      if (want.logs && (!row || Math.abs(row.progression - want.p) > 1e-9)) lost++;
    }),
  );
  const cheapest = await hammer(students, '/modules', 5000);
  const cpu = ((cpuMs(child.pid) - cpu0) / 1000).toFixed(1);
  const rss = peakRssMb(child.pid);
  for (const s of students) s.agent.destroy();
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  rmSync(dir, { recursive: true, force: true });

  if (floorBin === '-') return { count, loginMs, loginErrors, connectedWithin, login: summary(loginLatencies, loginErrors, loginMs), mix, lost, cheapest, floor: { rps: 0, p99: '-' }, cpu, rss };
  const floor = await start(floorBin, [mkdtempSync(join(tmpdir(), 'quorvix-floor-')), '0']);
  const floorStudents = Array.from({ length: count }, () => new student(floor.port, ca, ''));
  // The floor has its own CA: trust is not the point here.
  for (const s of floorStudents) s.agent = new https.Agent({ keepAlive: true, maxSockets: 1, rejectUnauthorized: false });
  // The server's students already hold their connections: the floor's connect first, unmeasured.
  await Promise.all(floorStudents.map((s) => s.request('GET', '/modules')));
  const floorResult = await hammer(floorStudents, '/modules', 5000);
  for (const s of floorStudents) s.agent.destroy();
  floor.child.kill('SIGTERM');

  return { count, loginMs, loginErrors, connectedWithin, login: summary(loginLatencies, loginErrors, loginMs), mix, lost, cheapest, floor: floorResult, cpu, rss };
}

console.log(`Engine: ${database ? 'PostgreSQL' : 'SQLite'}; mix for ${seconds} s; cheapest endpoint and floor for 5 s each.\n`);
console.log('| Students | All connected (s) | Logins: time (s), p99 (ms), errors | Mix: req/s, p50, p99 (ms) | Mix errors | Lost writes | GET /modules req/s (p99 ms) | Floor req/s (p99 ms) | Ratio | Server CPU (s) | Peak RSS (MB) |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const count of counts) {
  retried = 0;
  const r = await measure(count);
  if (retried) console.error(`bench: ${retried} requests retried on a new connection`);
  const ratio = (r.floor.rps / Math.max(1, r.cheapest.rps)).toFixed(2);
  console.log(`| ${r.count} | ${r.connectedWithin.toFixed(2)} | ${(r.loginMs / 1000).toFixed(1)}, ${r.login.p99}, ${r.loginErrors} | ${r.mix.rps}, ${r.mix.p50}, ${r.mix.p99} | ${r.mix.errors} | ${r.lost} | ${r.cheapest.rps} (${r.cheapest.p99}) | ${r.floor.rps} (${r.floor.p99}) | ${ratio}× | ${r.cpu} | ${r.rss} |`);
}

// Sign-ups against logins: N sign-ups sent at once from one client, each on its own connection (the registration
// limit off, so every one hashes a password), while a student already registered signs in again and again. The
// figure is that student's login time before and during the flood.
async function registrationFlood(n) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvix-bench-'));
  const flags = ['--port', '0', '--data-dir', dir, '--registrations-per-address', '0', '--login-attempts-per-address', '0'];
  if (database) flags.push('--database', database);
  const { child, port } = await start(serverBin, flags);
  const ca = readFileSync(join(dir, 'ca.pem'));
  const reader = new student(port, ca, 'reader');
  const credentials = { username: 'reader', password: 'password-reader' };
  const made = await reader.request('POST', '/accounts/register', { first_name: 'R', last_name: 'L', ...credentials }, false);
  if (made.status !== 201) throw new Error(`register ${made.status} ${made.body}`);
  const login = async (into) => {
    const r = await reader.request('POST', '/accounts/login', credentials, false);
    if (r.status === 200) into.push(r.ms);
    else failed('login', r);
  };
  const idle = [];
  for (let i = 0; i < 10; i++) await login(idle);

  const flooders = Array.from({ length: n }, (_, i) => new student(port, ca, `flood${i}`));
  const began = performance.now();
  let floodMs = 0;
  const flood = Promise.all(
    flooders.map((s) =>
      s.request('POST', '/accounts/register', { first_name: 'F', last_name: 'L', username: s.name, password: `password-${s.name}` }, false),
    ),
  ).then((answers) => ((floodMs = performance.now() - began), answers));
  const during = [];
  while (!floodMs) await login(during);
  const created = (await flood).filter((r) => r.status === 201).length;
  for (const s of [reader, ...flooders]) s.agent.destroy();
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  rmSync(dir, { recursive: true, force: true });

  const stats = (ms) => {
    const sorted = ms.slice().sort((a, b) => a - b);
    return `${percentile(sorted, 0.5).toFixed(0)}, ${(sorted.at(-1) ?? 0).toFixed(0)}`;
  };
  console.log(`\nSign-ups against logins (${database ? 'PostgreSQL' : 'SQLite'}):\n`);
  console.log('| Sign-ups at once | Flood: time (s), accounts made | Login idle: p50, max (ms) | Login during the flood: p50, max (ms), logins |');
  console.log('|---|---|---|---|');
  console.log(`| ${n} | ${(floodMs / 1000).toFixed(1)}, ${created} | ${stats(idle)} | ${stats(during)}, ${during.length} |`);
}

if (floodSize > 0) await registrationFlood(floodSize);
