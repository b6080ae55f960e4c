// Load generator for quorvix-server. N students log in at once, then answer, log progress and read their
// histories for a while, in one of two class models and over one of two kinds of connection; then every
// student reads the cheapest endpoint as fast as it can, against the server and against the floor (the
// same HTTPS layer answering a fixed body), in the same run. Every acknowledged write is checked: each
// answer's progression against the server's own model (server/bkt.cpp, forgetting included), and at the
// end every student's progression and history read back. Prints a Markdown table. Not part of `make test`.
//
// Usage: node bench/server-load.mjs SERVER FLOOR [--students 50,200] [--seconds 15]
//          [--models nopause,paced] [--connections kept,fresh] [--database URL] [--balancer HAPROXY_CFG]
//   nopause: each student sends its next request as soon as the last is answered;
//   paced:   each student answers every 2-10 s (uniformly drawn), as in a class, with the same reads;
//   kept:    each student keeps one connection alive; fresh: a new connection (full TLS handshake) for
//            every request, as the app makes them;
//   --balancer: two instances on --database behind haproxy with that configuration (server/haproxy.cfg).
//   --server-args "FLAGS": more flags for every server started (e.g. "--database-connections 8").
//   --kill-one (with --balancer): the second instance gets SIGKILL halfway through the mix.
//   --count-syncs: every server started counts its fsync and fdatasync calls (bench/sync-shim.c, LD_PRELOAD), and
//            the table gives those of the mix per acknowledged write; --sync-delay-ms MS (implies it) also makes
//            each sync that much slower, as on a disk whose flush is expensive. The floor runs without it.
// Each row also times five logins in a row on the idle server and sets the stampede's time against the hash bound
// (students × the median login ÷ [--hashing-threads 2] per instance).
// --abuse replaces that table: the mix of each row on the server's own bounds, without and then with one more
// student who writes new skills and logs one skill until refused, then rereads its largest answers.
// Then two separate sections on one instance: memory per connection, [--connection-memory 1000] (kept-alive
// connections opened, counted as a list like --students; none by default), and one client's flood of sign-ups
// against another student's login time, [--registration-flood 128] (0 skips it); `--students 0` leaves only these.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { abuseOwnAccount, failed, percentile, session, sleep, student, summary } from './load-client.mjs';
import net from 'node:net';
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
const counts = option('--students', '50,200').split(',').map(Number).filter((n) => n > 0);
const seconds = Number(option('--seconds', '15'));
const models = option('--models', 'nopause').split(',');
const connectionKinds = option('--connections', 'kept').split(',');
const database = option('--database', '');
const balancerConfig = option('--balancer', '');
if (balancerConfig && !database) throw new Error('--balancer needs --database');
const floodSize = Number(option('--registration-flood', '128'));
const abuse = args.includes('--abuse');
const killOne = args.includes('--kill-one');
if (killOne && !balancerConfig) throw new Error('--kill-one needs --balancer');
if (killOne && abuse) throw new Error('--kill-one and --abuse are separate runs');
const hashingThreads = Number(option('--hashing-threads', '2'));
// More flags for every server started, such as `--database-connections 8`.
const serverArgs = option('--server-args', '').split(' ').filter(Boolean);
const knownFlags = new Set(
  (spawnSync(serverBin, ['--help'], { encoding: 'utf8' }).stdout ?? '').match(/--[a-z-]+/g) ?? []);
// The sync shim, built once for the run: it counts each server's syncs in a file of 8 bytes, and delays them.
const syncDelayUs = Math.round(Number(option('--sync-delay-ms', '0')) * 1000);
const syncShim = (args.includes('--count-syncs') || syncDelayUs > 0) ? buildSyncShim() : null;
function buildSyncShim() {
  const out = join(mkdtempSync(join(tmpdir(), 'quorvix-shim-')), 'sync-shim.so');
  const source = new URL('sync-shim.c', import.meta.url).pathname;
  const cc = spawnSync('cc', ['-shared', '-fPIC', '-O2', '-o', out, source, '-ldl'], { encoding: 'utf8' });
  if (cc.status !== 0) throw new Error(`cc failed on ${source}: ${cc.stderr}`);
  return out;
}
// A server's environment with the shim counting into `counter` (a new file of 8 zero bytes).
function syncEnv(counter) {
  if (!syncShim) return process.env;
  writeFileSync(counter, Buffer.alloc(8));
  return { ...process.env, LD_PRELOAD: syncShim, QUORVIX_BENCH_SYNC_COUNTER: counter,
    QUORVIX_BENCH_SYNC_DELAY_US: String(syncDelayUs) };
}
// The syncs counted so far by every server of a row.
const syncsOf = (servers) => servers.counters.reduce((sum, f) => sum + Number(readFileSync(f).readBigUInt64LE(0)), 0);
const connectionCounts = option('--connection-memory', '0').split(',').map(Number).filter((n) => n > 0);
// When the second instance was killed in this row (performance.now()), else null.
const tick = 1000 / Number(process.env.CLK_TCK ?? 100);

function start(bin, argv, env = process.env) {
  const child = spawn(bin, argv, { stdio: ['ignore', 'pipe', 'ignore'], env });
  // Also for an instance killed on purpose, whose exit comes long before the end of its row.
  child.exited = new Promise((resolve) => child.once('exit', resolve));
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

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function listening(port) {
  for (let i = 0; i < 200; i++) {
    const up = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => (s.destroy(), resolve(true)));
      s.on('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * tick;
}
// VmHWM is the peak resident set, VmRSS the current one.
function memoryMb(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) / 1024;
}
const peakRssMb = (pid) => Math.round(memoryMb(pid, 'VmHWM'));

// One instance, or two on one database behind haproxy; `port` is where the students connect. Without
// `studentBounds` a no-pause student may log one skill, and send requests, as often as it likes; with it the
// server keeps its own per-student bounds (history entries per day, requests per second).
async function startServers(dir, studentBounds = false) {
  const wanted = ['--max-connections', '20000', '--max-connections-per-address', '20000',
    '--login-attempts-per-address', '0', '--registrations-per-address', '0'];
  if (!studentBounds) wanted.push('--max-history-per-skill-per-day', '1000000', '--requests-per-student', '0');
  // An older server (measured as "before") is given only the flags it knows.
  const common = [];
  for (let i = 0; i < wanted.length; i += 2) if (knownFlags.has(wanted[i])) common.push(wanted[i], wanted[i + 1]);
  common.push(...serverArgs);
  if (!balancerConfig) {
    const flags = ['--port', '0', '--data-dir', dir, ...common];
    if (database) flags.push('--database', database);
    const counters = [`${dir}.syncs`];
    const one = await start(serverBin, flags, syncEnv(counters[0]));
    return { port: one.port, children: [one.child], counters, ca: readFileSync(join(dir, 'ca.pem')) };
  }
  const counters = [`${dir}.syncs-a`, `${dir}.syncs-b`];
  const first = await start(serverBin, ['--port', '0', '--data-dir', join(dir, 'a'), '--database', database,
    '--trusted-proxy', '127.0.0.1', ...common], syncEnv(counters[0]));
  const second = await start(serverBin, ['--port', '0', '--data-dir', join(dir, 'b'), '--database', database,
    '--trusted-proxy', '127.0.0.1', '--cert', join(dir, 'a', 'server.pem'), '--key', join(dir, 'a', 'server.key'),
    ...common], syncEnv(counters[1]));
  const port = await freePort();
  const haproxy = spawn('/usr/sbin/haproxy', ['-db', '-f', balancerConfig], {
    stdio: 'ignore',
    env: { ...process.env, QUORVIX_FRONT: `127.0.0.1:${port}`, QUORVIX_SERVER_1: `127.0.0.1:${first.port}`,
      QUORVIX_SERVER_2: `127.0.0.1:${second.port}` },
  });
  await listening(port);
  return { port, children: [first.child, second.child], counters, haproxy, ca: readFileSync(join(dir, 'a', 'ca.pem')) };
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

// The server's model (server/bkt.cpp): the posterior, then learning and forgetting.
const bkt = (p, correct) => {
  const post = correct ? (p * 0.9) / (p * 0.9 + (1 - p) * 0.2) : (p * 0.1) / (p * 0.1 + (1 - p) * 0.8);
  return Math.min(1, Math.max(0, post * (1 - 0.02) + (1 - post) * 0.1));
};
const same = (a, b) => Math.abs(a - b) <= 1e-12;


// abuseOwnAccount in a process of its own, on the student's access token, so that its large answers are decrypted
// and parsed outside the event loop that times the other students.
function abuseInChild(s, until) {
  return new Promise((resolve) => {
    const cfg = JSON.stringify({ port: s.port, ca: s.ca.toString(), access: s.access, ms: until - performance.now() });
    const child = spawn(process.execPath, [new URL('abuser.mjs', import.meta.url).pathname], {
      env: { ...process.env, BENCH_ABUSER: cfg },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', () => resolve(JSON.parse(out.trim().split('\n').pop())));
  });
}

// `abuser`: one more student abusing its own account during the mix (see above). `studentBounds`: the server
// keeps its own per-student bounds. `mixOnly`: no cheapest endpoint and no floor.
async function measure(count, model, kind, { abuser = false, studentBounds = false, mixOnly = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvix-bench-'));
  const servers = await startServers(dir, studentBounds);
  const { port, ca } = servers;
  const fresh = kind === 'fresh';
  const students = Array.from({ length: count }, (_, i) => new student(port, ca, `student${i}`, fresh));
  const heavy = abuser ? new student(port, ca, 'abuser', fresh, 8) : null;
  const everyone = heavy ? [...students, heavy] : students;
  // Names unique per row, so rows on one PostgreSQL database do not meet.
  const prefix = `r${Date.now().toString(36)}`;
  for (const s of everyone) s.name = `${prefix}-${s.name}`;
  const signIn = (s) => s.request('POST', '/accounts/login', { username: s.name, password: `password-${s.name}` }, false);

  // Accounts are made beforehand, a few at a time (each one hashes a password).
  await pool(everyone, 8, async (s) => {
    const r = await s.request('POST', '/accounts/register',
      { first_name: 'S', last_name: s.name, username: s.name, password: `password-${s.name}` }, false);
    if (r.status !== 201) throw new Error(`register ${r.status} ${r.body}`);
  });
  for (const s of students) s.connectAnew();

  // What one login costs on the idle server, nearly all of it the password's hash: the median of five in a row,
  // on a connection already open.
  const timer = new student(port, ca, students[0].name, false);
  const oneLogin = [];
  for (let i = 0; i < 5; i++) {
    const r = await signIn(timer);
    if (r.status !== 200) throw new Error(`login ${r.status} ${r.body}`);
    oneLogin.push(r.ms);
  }
  timer.agent.destroy();
  const hashMs = oneLogin.sort((a, b) => a - b)[2];
  if (heavy) {
    const login = await signIn(heavy);
    const token = login.status === 200 ? await heavy.request('POST', '/accounts/validate', { token: login.body }, false) : login;
    if (token.status !== 200) throw new Error(`abuser's sign-in ${token.status} ${token.body}`);
    heavy.access = JSON.parse(token.body).jwt_token;
  }

  // Everyone arrives at once: connect and log in.
  const cpu0 = servers.children.reduce((sum, c) => sum + cpuMs(c.pid), 0);
  const arrival = performance.now();
  let loginErrors = 0;
  const loginLatencies = [];
  await Promise.all(
    students.map(async (s) => {
      const login = await signIn(s);
      if (login.status !== 200) return void (loginErrors++, failed('login', login));
      loginLatencies.push(login.ms);
      const token = await s.request('POST', '/accounts/validate', { token: login.body }, false);
      if (token.status !== 200) return void (loginErrors++, failed('validate', token));
      s.access = JSON.parse(token.body).jwt_token;
    }),
  );
  const loginMs = performance.now() - arrival;
  const connectedWithin = Math.max(...students.map((s) => (s.connectedAt ?? Infinity) - arrival)) / 1000;
  // The hashing threads of every instance work through the logins together.
  const hashBoundMs = (count * hashMs) / (hashingThreads * servers.children.length);

  // The student mix: five answers, a log, three reads; paced, each answer waits 2-10 s first.
  const latencies = [];
  let errors = 0;
  let afterKill = 0;
  const failure = () => (session.killedAt === null ? errors++ : afterKill++);
  // A log past the server's bound on history entries: refused, and nothing stored.
  let refused = 0;
  let wrong = 0;
  let writes = 0;
  const state = new Map();
  const until = performance.now() + seconds * 1000;
  const syncs0 = syncShim ? syncsOf(servers) : 0;
  const began = performance.now();
  // The killed instance's CPU time and peak RSS, read just before the kill.
  const last = new Map();
  let kill;
  if (killOne) {
    kill = setTimeout(() => {
      const victim = servers.children[1];
      last.set(victim, { cpu: cpuMs(victim.pid), rss: peakRssMb(victim.pid) });
      victim.kill('SIGKILL');
      session.killedAt = performance.now();
    }, seconds * 500);
  }
  const [abused] = await Promise.all([
    heavy && abuseInChild(heavy, until),
    ...students.map(async (s, index) => {
      const skill = `Skill ${index % 7}`;
      const path = encodeURIComponent(skill);
      // `could`: what the progression may be now, more than one value after failed answers (null: too many).
      const mine = { skill, p: 0.3, could: [0.3], observed: false, logged: [], unsure: false };
      state.set(s, mine);
      if (model === 'paced') await sleep(Math.random() * 2000);
      while (performance.now() < until && s.access) {
        for (let q = 0; q < 5 && performance.now() < until; q++) {
          if (model === 'paced') await sleep(2000 + Math.random() * 8000);
          const correct = (index + q) % 3 !== 0;
          const r = await s.request('PATCH', `/students/skills/${path}/performance`, { correct });
          if (r.status !== 200) {
            // An answer that failed may still have been stored: this student's end state is not checked, and
            // its next progression may follow from either value.
            (failure(), (mine.unsure = true), failed('answer', r));
            mine.could = mine.could && mine.could.length < 64 ? [...mine.could, ...mine.could.map((p) => bkt(p, correct))] : null;
            continue;
          }
          latencies.push(r.ms);
          writes++;
          const got = JSON.parse(r.body).progression;
          if (mine.could && !mine.could.some((p) => same(got, bkt(p, correct)))) wrong++;
          mine.could = [got];
          mine.p = got;
          mine.observed = true;
        }
        const log = await s.request('POST', `/students/skills/${path}/log`, '');
        if (log.status === 201) {
          latencies.push(log.ms);
          writes++;
          const entry = JSON.parse(log.body);
          if (mine.could && !mine.could.some((p) => same(entry.progression, p))) wrong++;
          mine.could = [entry.progression];
          mine.logged.push(entry.progression);
        } else if (log.status === 429) refused++;
        else (failure(), (mine.unsure = true), failed('log', log));
        for (const read of ['/students/skills/history', `/students/skills/${path}/history`, '/students/skills/']) {
          const r = await s.request('GET', read);
          if (r.status === 200) latencies.push(r.ms);
          else (failure(), failed(read, r));
        }
      }
    }),
  ]);
  clearTimeout(kill);
  const mix = summary(latencies, errors, performance.now() - began);
  const syncs = syncShim ? syncsOf(servers) - syncs0 : null;

  // Read back: every acknowledged log in order with its value, and the last acknowledged progression.
  let lost = 0;
  await Promise.all(
    students.map(async (s) => {
      const want = state.get(s);
      if (!want || want.unsure) return;
      const path = encodeURIComponent(want.skill);
      const history = await s.request('GET', `/students/skills/${path}/history`);
      const entries = history.status === 200 ? JSON.parse(history.body) : [];
      const tail = want.logged.slice(-1000);
      if (entries.length !== tail.length) lost += Math.abs(entries.length - tail.length);
      else lost += tail.filter((v, i) => !same(v, entries[i].progression)).length;
      const list = await s.request('GET', '/students/skills/');
      const row = list.status === 200 ? JSON.parse(list.body).find((r) => r.skill_name === want.skill) : undefined;
      if (want.observed && (!row || !same(row.progression, want.p))) lost++;
    }),
  );
  const cheapest = mixOnly ? null : await hammer(students, '/modules', 5000);
  const cpu = ((servers.children.reduce((sum, c) => sum + (last.get(c)?.cpu ?? cpuMs(c.pid)), 0) - cpu0) / 1000).toFixed(1);
  const rss = servers.children.map((c) => last.get(c)?.rss ?? peakRssMb(c.pid)).join('+');
  for (const s of everyone) s.agent.destroy();
  servers.haproxy?.kill('SIGTERM');
  for (const c of servers.children) c.kill('SIGTERM');
  await Promise.all(servers.children.map((c) => c.exited));
  session.killedAt = null;
  rmSync(dir, { recursive: true, force: true });
  for (const f of servers.counters) rmSync(f, { force: true });

  const result = { syncs, count, model, kind, loginMs, loginErrors, connectedWithin, login: summary(loginLatencies, loginErrors, loginMs),
    hashMs, hashBoundMs, mix, afterKill, refused, writes, wrong, lost, abused, cheapest, floor: { rps: 0, p99: '-' }, cpu, rss };
  if (floorBin === '-' || mixOnly) return result;
  const floorDir = mkdtempSync(join(tmpdir(), 'quorvix-floor-'));
  const floor = await start(floorBin, [floorDir, '0']);
  const floorStudents = Array.from({ length: count }, () => new student(floor.port, ca, '', fresh));
  // The floor has its own CA: trust is not the point here.
  for (const s of floorStudents) {
    s.agent = fresh ? new https.Agent({ keepAlive: false, maxCachedSessions: 0, rejectUnauthorized: false })
      : new https.Agent({ keepAlive: true, maxSockets: 1, rejectUnauthorized: false });
  }
  // The server's students already hold their connections: the floor's connect first, unmeasured.
  await Promise.all(floorStudents.map((s) => s.request('GET', '/modules')));
  result.floor = await hammer(floorStudents, '/modules', 5000);
  for (const s of floorStudents) s.agent.destroy();
  floor.child.kill('SIGTERM');
  await floor.child.exited;
  rmSync(floorDir, { recursive: true, force: true });
  return result;
}

const engine = balancerConfig ? 'two instances on PostgreSQL behind haproxy' : database ? 'PostgreSQL' : 'SQLite';
const row = (cells) => console.log(`| ${cells.join(' | ')} |`);
const header = (cells) => (row(cells), console.log(`|${'---|'.repeat(cells.length)}`));
const mixCell = (m) => `${m.rps}, ${m.p50}, ${m.p99}`;
if (counts.length > 0 && !abuse) {
  console.log(`Engine: ${engine}; mix for ${seconds} s; cheapest endpoint and floor for 5 s each, same connections.`);
  if (killOne) console.log(`The second instance gets SIGKILL after ${seconds / 2} s of the mix.`);
  console.log('');
  header(['Students', 'Model', 'Connections', 'All connected (s)', 'Logins: time (s), p99 (ms), errors',
    `Hash bound (s): logins × one login ÷ ${hashingThreads} threads per instance (one login, ms)`, 'Logins ÷ bound',
    'Mix: req/s, p50, p99 (ms)', killOne ? 'Mix errors before the kill' : 'Mix errors',
    ...(killOne ? ['Errors after the kill'] : []), 'Writes checked', 'Wrong', 'Lost', 'GET /modules req/s (p99 ms)',
    'Floor req/s (p99 ms)', 'Ratio', 'Server CPU (s)', 'Peak RSS (MB)',
    ...(syncShim ? [`Syncs in the mix${syncDelayUs ? ` (+${syncDelayUs / 1000} ms each)` : ''} ÷ writes checked`] : [])]);
  for (const count of counts) {
    for (const model of models) {
      for (const kind of connectionKinds) {
        session.retried = 0;
        const r = await measure(count, model, kind);
        if (session.retried) console.error(`bench: ${session.retried} requests retried on a new connection`);
        const ratio = (r.floor.rps / Math.max(1, r.cheapest.rps)).toFixed(2);
        row([r.count, r.model, r.kind, r.connectedWithin.toFixed(2), `${(r.loginMs / 1000).toFixed(1)}, ${r.login.p99}, ${r.loginErrors}`,
          `${(r.hashBoundMs / 1000).toFixed(1)} (${r.hashMs.toFixed(0)})`, `${(r.loginMs / r.hashBoundMs).toFixed(2)}×`,
          mixCell(r.mix), r.mix.errors + r.refused, ...(killOne ? [r.afterKill] : []), r.writes, r.wrong, r.lost,
          `${r.cheapest.rps} (${r.cheapest.p99})`, `${r.floor.rps} (${r.floor.p99})`, `${ratio}×`, r.cpu, r.rss,
          ...(syncShim ? [`${r.syncs} ÷ ${r.writes} = ${(r.syncs / Math.max(1, r.writes)).toFixed(3)}`] : [])]);
      }
    }
  }
}

// The same mix without and then with one abusive student, both on the server's own bounds.
if (counts.length > 0 && abuse) {
  console.log(`Engine: ${engine}; mix for ${seconds} s on the server's own bounds, without and then with one more student`);
  console.log('abusing its own account; the figures before "Abuser" are the other students\'.\n');
  header(['Students', 'Model', 'Connections', 'Without: req/s, p50, p99 (ms)', 'With: req/s, p50, p99 (ms)',
    'p99 with ÷ without', 'Errors, 429s: without; with', 'Writes checked, wrong, lost: without; with',
    'Abuser: skills, log entries, 429s at a bound, 429s for asking too fast, errors', 'Abuser\'s reads: count, req/s, KB each']);
  for (const count of counts) {
    for (const model of models) {
      for (const kind of connectionKinds) {
        session.retried = 0;
        const without = await measure(count, model, kind, { studentBounds: true, mixOnly: true });
        const wit = await measure(count, model, kind, { abuser: true, studentBounds: true, mixOnly: true });
        if (session.retried) console.error(`bench: ${session.retried} requests retried on a new connection`);
        const a = wit.abused;
        row([count, model, kind, mixCell(without.mix), mixCell(wit.mix),
          `${(Number(wit.mix.p99) / Math.max(0.1, Number(without.mix.p99))).toFixed(2)}×`,
          `${without.mix.errors}, ${without.refused}; ${wit.mix.errors}, ${wit.refused}`,
          `${without.writes}, ${without.wrong}, ${without.lost}; ${wit.writes}, ${wit.wrong}, ${wit.lost}`,
          `${a.skills}, ${a.entries}, ${a.refused}, ${a.slowed}, ${a.errors}`,
          `${a.reads}, ${a.readRps.toFixed(0)}, ${a.reads ? (a.bytes / a.reads / 1024).toFixed(0) : '-'}`]);
      }
    }
  }
}

// Memory per connection, on one instance: its current RSS idle, with N kept-alive connections open that have each
// read GET /modules once, and every 250 ms for up to 15 s after they are all closed. The request timeout is long
// so that the server keeps the idle connections open until then.
async function connectionMemory(n) {
  const dir = mkdtempSync(join(tmpdir(), 'quorvix-bench-'));
  const flags = ['--port', '0', '--data-dir', dir, '--max-connections', String(Math.max(20000, n)),
    '--max-connections-per-address', String(Math.max(20000, n)), '--request-timeout', '600'];
  if (database) flags.push('--database', database);
  const { child, port } = await start(serverBin, flags);
  const ca = readFileSync(join(dir, 'ca.pem'));
  const name = `m${Date.now().toString(36)}-reader`;
  const first = new student(port, ca, name, false);
  const credentials = { username: name, password: `password-${name}` };
  const made = await first.request('POST', '/accounts/register', { first_name: 'M', last_name: 'R', ...credentials }, false);
  if (made.status !== 201) throw new Error(`register ${made.status} ${made.body}`);
  const login = await first.request('POST', '/accounts/login', credentials, false);
  const token = login.status === 200 ? await first.request('POST', '/accounts/validate', { token: login.body }, false) : login;
  if (token.status !== 200) throw new Error(`sign-in ${token.status} ${token.body}`);
  first.agent.destroy();
  const access = JSON.parse(token.body).jwt_token;
  const rss = () => memoryMb(child.pid, 'VmRSS');
  await sleep(1000);
  const idle = rss();

  const readers = Array.from({ length: n }, () => new student(port, ca, name, false));
  let errors = 0;
  await pool(readers, 64, async (s) => {
    s.access = access;
    const r = await s.request('GET', '/modules');
    if (r.status !== 200) (errors++, failed('/modules', r));
  });
  const peak = rss();
  // Connections the server has not closed stay in their agent's pool.
  const open = readers.filter((s) => Object.values(s.agent.freeSockets).some((list) => list.length > 0)).length;
  for (const s of readers) s.agent.destroy();
  const closed = performance.now();
  // Until back within 1 MB of idle, or 15 s; then how long it took to come within 0.5 MB of the lowest reading.
  const readings = [];
  while (performance.now() - closed < 15000 && (readings.at(-1)?.mb ?? peak) > idle + 1) {
    await sleep(250);
    readings.push({ ms: performance.now() - closed, mb: rss() });
  }
  const lowest = Math.min(...readings.map((r) => r.mb));
  const after = readings.at(-1).mb;
  const fellMs = peak - lowest < 1 ? null : readings.find((r) => r.mb <= lowest + 0.5).ms;
  child.kill('SIGTERM');
  await child.exited;
  rmSync(dir, { recursive: true, force: true });
  return { n, open, errors, idle, peak, after, fellMs };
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
  // Names unique per run, so runs on one PostgreSQL database do not meet.
  const prefix = `f${Date.now().toString(36)}`;
  const reader = new student(port, ca, `${prefix}-reader`);
  const credentials = { username: reader.name, password: `password-${reader.name}` };
  const made = await reader.request('POST', '/accounts/register', { first_name: 'R', last_name: 'L', ...credentials }, false);
  if (made.status !== 201) throw new Error(`register ${made.status} ${made.body}`);
  const login = async (into) => {
    const r = await reader.request('POST', '/accounts/login', credentials, false);
    if (r.status === 200) into.push(r.ms);
    else failed('login', r);
  };
  const idle = [];
  for (let i = 0; i < 10; i++) await login(idle);

  const flooders = Array.from({ length: n }, (_, i) => new student(port, ca, `${prefix}-flood${i}`));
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

if (connectionCounts.length > 0) {
  console.log(`\nMemory per connection (${database ? 'PostgreSQL' : 'SQLite'}), the server's VmRSS:\n`);
  header(['Connections', 'Open at the peak (errors)', 'Idle (MB)', 'All open (MB)', 'Per connection (KB)', 'After closing (MB)',
    'Fell within (s)']);
  for (const n of connectionCounts) {
    const m = await connectionMemory(n);
    row([m.n, `${m.open} (${m.errors})`, m.idle.toFixed(1), m.peak.toFixed(1), (((m.peak - m.idle) * 1024) / m.n).toFixed(1),
      m.after.toFixed(1), m.fellMs === null ? 'did not fall' : (m.fellMs / 1000).toFixed(2)]);
  }
}

if (floodSize > 0) await registrationFlood(floodSize);
