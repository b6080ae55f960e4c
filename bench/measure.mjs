// Measures the application against the bare GTK + WebKitGTK program showing the same interface and showing a static
// one-paragraph page: start-up to first contentful paint, memory of the whole process tree once the page has
// rendered, fetching the interface's script from the page, bridge round trips, idle cost on the progress screen, and
// which files are opened while the interface is shown. Run by bench/run under dbus-run-session; prints a table and
// writes the raw numbers as JSON.
//
// Usage: node bench/measure.mjs APP_BIN BARE_BIN OUT_DIR

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeServices } from '../e2e/lib/fake-services.mjs';
import { signIn } from '../e2e/lib/harness.mjs';
import { freePort, startDisplay } from '../e2e/lib/machine.mjs';
import { Session } from '../e2e/lib/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [appBin, bareBin, outDir] = process.argv.slice(2);
const runs = Number(process.env.BENCH_RUNS || 12);
const memoryRuns = Number(process.env.BENCH_MEMORY_RUNS || 5);
const settleMs = Number(process.env.BENCH_SETTLE_MS || 10000);
const calls = Number(process.env.BENCH_CALLS || 1000);
const bridgeReps = Number(process.env.BENCH_BRIDGE_REPS || 15);
const fetches = Number(process.env.BENCH_FETCHES || 50);
const fetchReps = Number(process.env.BENCH_FETCH_REPS || 15);
const idleSeconds = Number(process.env.BENCH_IDLE_S || 600);
// The round-trip kinds measured for the further builds of the application (BENCH_BEFORE, BENCH_ALSO).
const extraKinds = (process.env.BENCH_EXTRA_KINDS || 'resolve,raw_app').split(',');
// BENCH_KINDS=resolve,raw_echo,raw_app measures only these kinds of round trip (resolve and raw_echo are needed).
const onlyKinds = process.env.BENCH_KINDS ? process.env.BENCH_KINDS.split(',') : null;
// Which measurements to take, e.g. BENCH_PARTS=bridge while working on the bridge. The idle part takes
// BENCH_IDLE_S (ten minutes); leave it out, or shorten it, for a quick run.
const parts = (process.env.BENCH_PARTS || 'startup,memory,fetch,bridge,idle,disk').split(',');
// WebKit runs with its defaults; BENCH_WEBKIT_ENV="WEBKIT_DISABLE_COMPOSITING_MODE=1 ..." adds variables to every
// program's environment, BENCH_APP_ENV to the application's alone (and to the earlier build's, unless
// BENCH_BEFORE_ENV gives that one its own).
const envList = (text) => Object.fromEntries((text || '').split(/\s+/).filter(Boolean).map((kv) => kv.split(/=(.*)/s).slice(0, 2)));
const webkitEnv = envList(process.env.BENCH_WEBKIT_ENV);
const appEnv = envList(process.env.BENCH_APP_ENV);
mkdirSync(outDir, { recursive: true });

// The application, its yardsticks, and optionally an earlier build of the application (BENCH_BEFORE=path), which
// then takes its turns in the same runs so that before and after share the machine's load.
const programs = {
  app: { bin: appBin, args: [], env: appEnv, origin: 'quorvix://localhost/' },
  bare: { bin: bareBin, args: [], env: {}, origin: 'bare://localhost/' },
  static: { bin: bareBin, args: ['--static'], env: {}, origin: 'bare://localhost/' },
};
if (process.env.BENCH_BEFORE) {
  const env = process.env.BENCH_BEFORE_ENV === undefined ? appEnv : envList(process.env.BENCH_BEFORE_ENV);
  programs.before = { bin: path.resolve(process.env.BENCH_BEFORE), args: [], env, origin: 'quorvix://localhost/' };
}
// Further builds of the application to compare in the same runs: BENCH_ALSO="name=path ...", each with its own
// environment in BENCH_ENV_<name>.
for (const [name, bin] of Object.entries(envList(process.env.BENCH_ALSO))) {
  programs[name] = { bin: path.resolve(bin), args: [], env: envList(process.env[`BENCH_ENV_${name}`]), origin: 'quorvix://localhost/' };
}
const names = Object.keys(programs);
const others = names.filter((n) => !['app', 'bare', 'static'].includes(n));
// Run i takes the programs in turn, forwards or backwards, shifted by i, so every program is first or last alike
// often and drift on the machine falls on all of them (A B C C B A ...).
const order = (i) => {
  const shifted = names.map((_, k) => names[(k + (i >> 1)) % names.length]);
  return i % 2 ? shifted.reverse() : shifted;
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const stats = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), n: xs.length, all: xs });

const display = await startDisplay();
const scratch = mkdtempSync(path.join(os.tmpdir(), 'quorvix-bench-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

// The environment both programs run in; each run gets a fresh, empty home.
function environment(extra = {}) {
  const home = mkdtempSync(path.join(scratch, 'home-'));
  mkdirSync(path.join(home, 'data'), { recursive: true });
  const env = {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    NO_AT_BRIDGE: '1',
    ...webkitEnv,
    ...extra,
  };
  // WebKit's sandbox cannot start inside some containers; benchmarks only, never the product.
  if (process.getuid && process.getuid() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  return { env, home };
}

const exited = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));

// Starts one program through its own WebKitWebDriver, exactly as the end-to-end tests start the application.
async function drive(name, extraEnv = {}) {
  const { env, home } = environment({ ...programs[name].env, ...extraEnv });
  const t0File = path.join(home, 't0');
  Object.assign(env, { BENCH_BIN: programs[name].bin, BENCH_T0_FILE: t0File });
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  driver.stderr.on('data', (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  for (let end = Date.now() + 20000; ; await sleep(50)) {
    if (Date.now() > end || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start\n${log}`);
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {
      // not listening yet
    }
  }
  const session = await Session.create(base, {
    'webkitgtk:browserOptions': { binary: path.join(here, 'launch.sh'), args: ['--automation', ...programs[name].args] },
  });
  await session.cmd('POST', '/timeouts', { script: 600000 });
  return {
    session,
    home,
    driver,
    t0: () => Number(readFileSync(t0File, 'utf8').trim()) * 1000,
    async close() {
      await session.quit();
      driver.kill();
      await exited(driver);
    },
  };
}

// Waits for the page's first contentful paint and returns the page's own timestamps as wall-clock milliseconds.
async function paintTimes(session) {
  return session.waitFor('the first contentful paint', () =>
    session.execute(`
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      const nav = performance.getEntriesByType('navigation')[0];
      if (!fcp || !nav || nav.loadEventEnd === 0 || document.getElementById('root').childElementCount === 0) return null;
      return { origin: performance.timeOrigin, fcp: fcp.startTime, load: nav.loadEventEnd, url: nav.name };`),
  20000);
}

async function startup() {
  const out = Object.fromEntries(names.map((n) => [n, { fcp: [], load: [], cpu: [] }]));
  for (let i = 0; i < runs; ++i) {
    for (const name of order(i)) {
      const run = await drive(name);
      try {
        const p = await paintTimes(run.session);
        // CPU time the program's processes have used by the time the paint is seen: on a machine shared with other
        // work it varies far less than the wall-clock time does.
        const [pid] = children(run.driver.pid);
        out[name].cpu.push(pid ? treeUsage(pid).ticks * 10 : NaN);
        if (p.url !== programs[name].origin) throw new Error(`${name} showed ${p.url}`);
        const t0 = run.t0();
        out[name].fcp.push(p.origin + p.fcp - t0);
        out[name].load.push(p.origin + p.load - t0);
      } finally {
        await run.close();
      }
      await sleep(300);
    }
    process.stderr.write(`start-up run ${i + 1}/${runs}\n`);
  }
  return out;
}

function children(pid) {
  const kids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(entry));
    } catch {
      // gone
    }
  }
  return kids;
}

function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)];
}

function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  // USS, the memory no other process shares, does not depend on what else runs on the machine; PSS does.
  const uss = field(rollup, 'Private_Clean') + field(rollup, 'Private_Dirty');
  return { comm, rss: field(status, 'VmRSS'), hwm: field(status, 'VmHWM'), pss: field(rollup, 'Pss'), uss };
}

// Started directly, without automation: the memory of the program alone, some seconds after its page has rendered.
async function memory() {
  const out = Object.fromEntries(names.map((n) => [n, []]));
  for (let i = 0; i < memoryRuns; ++i) {
    for (const name of order(i)) {
      const { env } = environment(programs[name].env);
      const child = spawn(programs[name].bin, programs[name].args, { env, stdio: 'ignore' });
      await sleep(settleMs);
      const procs = tree(child.pid).map(memoryOf);
      const sum = (k) => procs.reduce((a, p) => a + p[k], 0);
      out[name].push({ rss: sum('rss'), hwm: sum('hwm'), pss: sum('pss'), uss: sum('uss'), procs });
      const pids = tree(child.pid);
      child.kill();
      await exited(child);
      for (const pid of pids.slice(1)) {
        try { process.kill(pid); } catch { /* already gone */ }
      }
      await sleep(300);
    }
    process.stderr.write(`memory run ${i + 1}/${memoryRuns}\n`);
  }
  return out;
}

// N sequential round trips timed in the page, in microseconds per call. Both programs stay open and the kinds take
// turns, one batch each per round, so load from elsewhere on the machine falls on all of them alike.
const loopScript = `
  const [n, warmup, kind, arg] = arguments;
  const done = arguments[arguments.length - 1];
  const bridge = window.__APP_BRIDGE__;
  const msg = JSON.stringify({ command: 'plugin:path|resolve_directory', args: { directory: 14 } });
  const errorText = (error) => { throw error.message; };
  const calls = {
    resolve: () => bridge.invoke('plugin:path|resolve_directory', { directory: 14 }),
    read_question_type: () => bridge.invoke('read_question_type', { app_data_dir: arg }),
    check_sign_in_status: () => bridge.invoke('check_sign_in_status', { app_data_dir: arg }),
    raw_app: () => window.webkit.messageHandlers.quorvix.postMessage(msg),
    raw_echo: () => window.webkit.messageHandlers.echo.postMessage(msg),
    // The echo with the least any page script must add for its promise to reject with the error's text, where WebKit
    // rejects with an Error object: one derived promise, here with a rejection handler only. The round trip's second
    // yardstick.
    echo_then: () => window.webkit.messageHandlers.echo.postMessage(msg).then(undefined, errorText),
    // Only when BENCH_KINDS names them, to split what the page adds to a round trip: the raw post and the echo with
    // the message built anew each call, the raw post with one .then that passes the reply on, and with the bridge
    // script's unwrapping.
    raw_fresh: () => window.webkit.messageHandlers.quorvix.postMessage(
      JSON.stringify({ command: 'plugin:path|resolve_directory', args: { directory: 14 } })),
    echo_fresh: () => window.webkit.messageHandlers.echo.postMessage(
      JSON.stringify({ command: 'plugin:path|resolve_directory', args: { directory: 14 } })),
    raw_pass: () => window.webkit.messageHandlers.quorvix.postMessage(msg).then((raw) => raw),
    raw_then: () => window.webkit.messageHandlers.quorvix.postMessage(msg)
      .then((raw) => { const r = JSON.parse(raw); if (r.ok) return r.value; throw r.error; }),
    // The page-side work of invoke alone, with the message post replaced by an already answered promise.
    js_only: () => Promise.resolve(JSON.stringify({ command: 'plugin:path|resolve_directory', args: { directory: 14 } }))
      .then(() => JSON.parse(reply)).then((r) => { if (r.ok) return r.value; throw r.error; }),
  };
  const reply = JSON.stringify({ ok: true, value: '/tmp/quorvix-bench/home/data/com.Quorvix.app' });
  const call = calls[kind];
  (async () => {
    const sample = await call();
    for (let i = 0; i < warmup; ++i) await call();
    const t = performance.now();
    for (let i = 0; i < n; ++i) await call();
    done({ us: ((performance.now() - t) / n) * 1000, sample });
  })().catch((e) => done({ error: String(e) }));`;

async function bridge() {
  const app = await drive('app');
  const bare = await drive('bare');
  // Earlier builds (BENCH_BEFORE, BENCH_ALSO) take their turns in the same rounds, so that each batch of theirs sits
  // beside one of the application's.
  const extra = [];
  try {
    for (const o of others) extra.push([o, await drive(o)]);
    await paintTimes(app.session);
    await paintTimes(bare.session);
    for (const [, run] of extra) await paintTimes(run.session);
    const dataDir = path.join(app.home, 'data', 'com.Quorvix.app');
    mkdirSync(dataDir, { recursive: true });
    const kinds = [
      ['resolve', app],
      ['raw_echo', bare],
      ['raw_app', app],
      ['echo_then', bare],
      ['read_question_type', app, dataDir],
      ['check_sign_in_status', app, dataDir],
      ['js_only', app],
      ['raw_fresh', app],
      ['echo_fresh', bare],
      ['raw_pass', app],
      ['raw_then', app],
      ...extra.flatMap(([o, run]) => extraKinds.map((k) => [`${k}:${o}`, run])),
    ].filter(([k]) => (onlyKinds ? onlyKinds.includes(k.split(':')[0]) : !['raw_fresh', 'echo_fresh', 'raw_pass', 'raw_then'].includes(k)));
    const per = Object.fromEntries(kinds.map(([k]) => [k, []]));
    const cpu = Object.fromEntries(kinds.map(([k]) => [k, []]));
    const samples = {};
    for (let r = 0; r < bridgeReps; ++r) {
      const order = r % 2 ? [...kinds].reverse() : kinds;
      for (const [kind, run, arg = null] of order) {
        const warmup = r === 0 ? 200 : 20;
        const [pid] = children(run.driver.pid);
        const before = treeCpuNs(pid);
        const res = await run.session.executeAsync(loopScript, [calls, warmup, kind.split(':')[0], arg]);
        const after = treeCpuNs(pid);
        if (res.error) throw new Error(`${kind}: ${res.error}`);
        per[kind].push(res.us);
        // CPU time per call, over the whole batch (with its warm-up and WebDriver's own call), by process.
        const n = calls + warmup + 1;
        cpu[kind].push(Object.fromEntries(Object.keys(after).map((c) => [c, (after[c] - (before[c] || 0)) / n / 1000])));
        samples[kind] = res.sample;
      }
    }
    const cpuStats = (k) => {
      const comms = [...new Set(cpu[k].flatMap((c) => Object.keys(c)))];
      const total = stats(cpu[k].map((c) => Object.values(c).reduce((a, b) => a + b, 0)));
      return { total, ...Object.fromEntries(comms.map((c) => [c, median(cpu[k].map((x) => x[c] || 0))])) };
    };
    const out = Object.fromEntries(kinds.map(([k]) => [k, { ...stats(per[k]), sample: samples[k], cpu: cpuStats(k) }]));
    // Neighbouring batches share the machine's load of the moment, so their ratio is steadier than a ratio of medians.
    out.paired = stats(per.resolve.map((us, i) => us / per.raw_echo[i]));
    if (per.raw_app) out.paired_raw_app = stats(per.raw_app.map((us, i) => us / per.raw_echo[i]));
    if (per.echo_then) {
      out.paired_echo_then = stats(per.echo_then.map((us, i) => us / per.raw_echo[i]));
      out.paired_over_echo_then = stats(per.resolve.map((us, i) => us / per.echo_then[i]));
    }
    for (const [o] of extra) {
      for (const k of extraKinds) out[`paired_${k}:${o}`] = stats(per[`${k}:${o}`].map((us, i) => us / per.raw_echo[i]));
    }
    return out;
  } finally {
    await app.close();
    await bare.close();
    for (const [, run] of extra) await run.close();
  }
}

// Fetching the page's own module script from the page, n times in a row, in ms per batch: what the asset server
// costs for the largest file, once decoded. Both programs stay open and take turns batch by batch.
const fetchScript = `
  const [n] = arguments;
  const done = arguments[arguments.length - 1];
  const src = document.querySelector('script[type=module]').src;
  (async () => {
    let bytes = 0;
    const t = performance.now();
    for (let i = 0; i < n; ++i) bytes = (await (await fetch(src, { cache: 'no-store' })).arrayBuffer()).byteLength;
    done({ ms: performance.now() - t, bytes, src });
  })().catch((e) => done({ error: String(e) }));`;

async function fetchTimes() {
  const runsOf = { app: await drive('app'), bare: await drive('bare') };
  try {
    const out = { app: [], bare: [] };
    const info = {};
    for (const run of Object.values(runsOf)) await paintTimes(run.session);
    for (let r = 0; r < fetchReps + 1; ++r) {
      for (const name of r % 2 ? ['bare', 'app'] : ['app', 'bare']) {
        const res = await runsOf[name].session.executeAsync(fetchScript, [fetches]);
        if (res.error) throw new Error(`${name}: ${res.error}`);
        // The first batch of each warms up: it decodes the asset once in the application.
        if (r > 0) out[name].push(res.ms);
        info[name] = { bytes: res.bytes, src: new URL(res.src).pathname };
      }
    }
    return {
      app: { ...stats(out.app), ...info.app },
      bare: { ...stats(out.bare), ...info.bare },
      paired: stats(out.app.map((ms, i) => ms / out.bare[i])),
    };
  } finally {
    for (const run of Object.values(runsOf)) await run.close();
  }
}

// CPU time (user + system, in clock ticks) and memory of a process tree.
// CPU time in ns that the process tree has used, from the scheduler's per-thread accounting (far finer than the
// clock ticks of /proc/PID/stat), by process name.
function treeCpuNs(pid) {
  const out = {};
  for (const p of tree(pid)) {
    try {
      const comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      let ns = 0;
      for (const t of readdirSync(`/proc/${p}/task`)) ns += Number(readFileSync(`/proc/${p}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
      out[comm] = (out[comm] || 0) + ns;
    } catch {
      // gone
    }
  }
  return out;
}

function treeUsage(pid) {
  let ticks = 0;
  let pss = 0;
  let rss = 0;
  let uss = 0;
  for (const p of tree(pid)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
      const m = memoryOf(p);
      pss += m.pss;
      rss += m.rss;
      uss += m.uss;
    } catch {
      // gone
    }
  }
  return { ticks, pss, rss, uss, at: Date.now() };
}

// The application left alone on the progress screen, its chart drawn: CPU used and memory growth of the whole tree
// over BENCH_IDLE_S seconds, sampled every ten seconds. The data comes from the end-to-end tests' fake services.
async function idle() {
  const services = await startFakeServices();
  services.users.set('sam', { first_name: 'Sam', last_name: 'Student', username: 'sam', password: 'pw' });
  services.history.set('Linear Equations', [0.2, 0.6, 0.8].map((progression, i) => ({
    skill_name: 'Linear Equations', progression, recorded_at: new Date(Date.UTC(2026, 11, 1 + i, 12)).toISOString(),
  })));
  const run = await drive('app', services.env);
  try {
    const s = run.session;
    await signIn(s, 'sam', 'pw');
    await s.clickButton('Progress');
    await s.waitForPath('/progress');
    await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 3);
    await sleep(3000); // the line's drawing animation
    const [appPid] = children(run.driver.pid);
    const ticksPerSecond = 100;
    const samples = [treeUsage(appPid)];
    for (let t = 0; t < idleSeconds; t += 10) {
      await sleep(Math.min(10, idleSeconds - t) * 1000);
      samples.push(treeUsage(appPid));
    }
    const first = samples[0];
    const last = samples.at(-1);
    const minutes = (last.at - first.at) / 60000;
    // The slope of a least-squares line through all samples, so one collection does not decide the figure.
    const slope = (k) => {
      const xs = samples.map((x) => (x.at - first.at) / 60000);
      const ys = samples.map((x) => x[k] / 1024);
      const mx = xs.reduce((a, b) => a + b) / xs.length;
      const my = ys.reduce((a, b) => a + b) / ys.length;
      const num = xs.reduce((a, x, i) => a + (x - mx) * (ys[i] - my), 0);
      const den = xs.reduce((a, x) => a + (x - mx) ** 2, 0);
      return den ? num / den : 0;
    };
    return {
      seconds: minutes * 60,
      cpuPercent: ((last.ticks - first.ticks) / ticksPerSecond / (minutes * 60)) * 100,
      pssSlope: slope('pss'),
      rssSlope: slope('rss'),
      ussSlope: slope('uss'),
      pssStart: first.pss / 1024,
      pssEnd: last.pss / 1024,
      samples,
    };
  } finally {
    await run.close();
    await services.close();
  }
}

// Opens of interface files by any process of the application (UI, web and network processes) while it starts under
// automation and shows its page. The count of all opens and the web process's exec show that the trace followed every
// process; the bare program, whose files are embedded too, is traced the same way for comparison.
async function diskReads() {
  const out = {};
  for (const name of ['app', 'bare']) {
    const trace = path.join(outDir, `openat-${name}.txt`);
    const run = await drive(name, { BENCH_WRAP: `strace -f -qq -e trace=open,openat,openat2,execve -o ${trace}` });
    try {
      await paintTimes(run.session);
    } finally {
      await run.close();
    }
    const lines = readFileSync(trace, 'utf8').split('\n');
    const interfaceFile = /"[^"]*(ui-dist|ui\/dist|\.html|\.js|\.mjs|\.css|\.svg)"/;
    out[name] = {
      opens: lines.filter((l) => /open(at2?)?\(/.test(l)).length,
      webProcess: lines.some((l) => l.includes('execve("') && l.includes('WebKitWebProcess')),
      interface: lines.filter((l) => interfaceFile.test(l)).map((l) => l.trim()),
    };
  }
  return out;
}

const results = { runs, memoryRuns, settleMs, calls, bridgeReps, fetches, fetchReps, idleSeconds, webkitEnv, appEnv, programs };
if (parts.includes('startup')) results.startup = await startup();
if (parts.includes('memory')) results.memory = await memory();
if (parts.includes('fetch')) results.fetch = await fetchTimes();
if (parts.includes('bridge')) results.bridge = await bridge();
if (parts.includes('idle')) results.idle = await idle();
if (parts.includes('disk')) results.disk = await diskReads();
writeFileSync(path.join(outDir, 'results.json'), JSON.stringify(results, null, 2));

const fmt = (x, d = 1) => x.toFixed(d);
const { startup: st, memory: mm, fetch: fe, bridge: br, idle: id, disk } = results;
const shown = names.filter((n) => n !== 'static');
const head = (first) => console.log(`\n${first.padEnd(36)} ${shown.map((n) => n.padStart(9)).join(' ')}`);
const cells = (xs) => xs.map((x) => (x === undefined ? '' : fmt(x)).padStart(9)).join(' ');
// A ratio of the application's figure to a yardstick's, with its target and verdict.
const ratio = (what, a, b, target) => {
  const r = a / b;
  const verdict = target === undefined ? '' : `<= ${fmt(target, 2)} ${r <= target ? 'met' : 'NOT met'}`;
  console.log(`  ${what.padEnd(46)} ${fmt(r, 3).padStart(6)}  ${verdict}`);
};
const spread = (s) => `median ${fmt(s.median)}, min ${fmt(s.min)}, max ${fmt(s.max)}, n ${s.n}`;
const mem = (name, k) => median(mm[name].map((m) => m[k])) / 1024;
console.log(`WebKit environment: ${JSON.stringify(webkitEnv)}; application: ${JSON.stringify(appEnv)}`);
if (st) {
  head('start-up, ms (median)');
  console.log(`${'exec -> first contentful paint'.padEnd(36)} ${cells(shown.map((n) => median(st[n].fcp)))}   static ${fmt(median(st.static.fcp))}`);
  console.log(`${'exec -> load event end'.padEnd(36)} ${cells(shown.map((n) => median(st[n].load)))}   static ${fmt(median(st.static.load))}`);
  console.log(`${'CPU time of the tree at first paint'.padEnd(36)} ${cells(shown.map((n) => median(st[n].cpu)))}   static ${fmt(median(st.static.cpu))}`);
  ratio('first paint, app / bare (same page)', median(st.app.fcp), median(st.bare.fcp), 1.0);
  ratio('first paint, app / bare (static page)', median(st.app.fcp), median(st.static.fcp), 1.1);
  ratio('CPU time to first paint, app / bare (same page)', median(st.app.cpu), median(st.bare.cpu));
  ratio('CPU time to first paint, app / bare (static page)', median(st.app.cpu), median(st.static.cpu));
  // Runs of the same index share the machine's load of the moment.
  const paired = (a, b, k) => median(st[a][k].map((x, j) => x / st[b][k][j]));
  ratio('first paint, app / bare, median of paired runs', paired('app', 'bare', 'fcp'), 1);
  ratio('first paint, app / static, median of paired runs', paired('app', 'static', 'fcp'), 1);
  for (const o of others) {
    ratio(`first paint, app / ${o}`, median(st.app.fcp), median(st[o].fcp));
    ratio(`first paint, app / ${o}, median of paired runs`, paired('app', o, 'fcp'), 1);
    ratio(`load event end, app / ${o}`, median(st.app.load), median(st[o].load));
    ratio(`load event end, app / ${o}, median of paired runs`, paired('app', o, 'load'), 1);
    ratio(`CPU time to first paint, app / ${o}`, median(st.app.cpu), median(st[o].cpu));
  }
  for (const n of names) console.log(`  first paint ${n.padEnd(7)} ${spread(stats(st[n].fcp))}`);
}
if (mm) {
  head('memory after settling, MiB (median)');
  for (const [k, label] of [['pss', 'PSS, process tree'], ['uss', 'USS (unshared), process tree'], ['rss', 'RSS, process tree'], ['hwm', 'RSS peak, sum of VmHWM']]) {
    console.log(`${label.padEnd(36)} ${cells(shown.map((n) => mem(n, k)))}   static ${fmt(mem('static', k))}`);
  }
  ratio('PSS, app / bare (same page)', mem('app', 'pss'), mem('bare', 'pss'), 0.85);
  ratio('USS, app / bare (same page)', mem('app', 'uss'), mem('bare', 'uss'));
  ratio('RSS, app / bare (same page)', mem('app', 'rss'), mem('bare', 'rss'));
  for (const o of others) {
    ratio(`PSS, app / ${o}`, mem('app', 'pss'), mem(o, 'pss'));
    ratio(`USS, app / ${o}`, mem('app', 'uss'), mem(o, 'uss'));
  }
  for (const n of names) {
    const pss = mm[n].map((m) => m.pss / 1024);
    const procs = mm[n][0].procs.map((p) => `${p.comm} ${fmt(p.pss / 1024)}`).join(', ');
    console.log(`  PSS ${n.padEnd(7)} ${spread(stats(pss))}; first run: ${procs}`);
  }
}
if (fe) {
  console.log(`\nscript fetch, ${fetches} x ${fe.app.src} (${fe.app.bytes} bytes), ms per batch: app ${spread(fe.app)}`);
  console.log(`${''.padEnd(60)}bare ${spread(fe.bare)}`);
  ratio('script fetch, app / bare (medians)', fe.app.median, fe.bare.median, 1.0);
  ratio('script fetch, median of paired batches', fe.paired.median, 1, 1.0);
}
if (br) {
  console.log(`\nround trips, us per call (median of ${bridgeReps} batches of ${calls})`);
  for (const [kind, x] of Object.entries(br).filter(([k]) => !k.startsWith('paired'))) {
    console.log(`  ${kind.padEnd(21)} ${spread(x)}; reply ${JSON.stringify(x.sample).slice(0, 50)}`);
  }
  console.log(`CPU time per call, us (median of the batches): process tree, and by process`);
  for (const [kind, x] of Object.entries(br).filter(([k]) => !k.startsWith('paired'))) {
    const { total, ...by } = x.cpu;
    console.log(`  ${kind.padEnd(21)} ${fmt(total.median).padStart(6)}  ${Object.entries(by).map(([c, us]) => `${c} ${fmt(us)}`).join(', ')}`);
  }
  ratio('invoke / raw echo (medians)', br.resolve.median, br.raw_echo.median, 1.1);
  ratio('invoke / raw echo (median of paired batches)', br.paired.median, 1, 1.1);
  if (br.raw_app) {
    ratio('raw post to app / raw echo', br.raw_app.median, br.raw_echo.median);
    ratio('raw post to app / raw echo (paired)', br.paired_raw_app.median, 1);
  }
  if (br.echo_then) {
    ratio('echo + rejection handler / raw echo', br.echo_then.median, br.raw_echo.median);
    ratio('echo + rejection handler / raw echo (paired)', br.paired_echo_then.median, 1);
    ratio('invoke / (echo + rejection handler)', br.resolve.median, br.echo_then.median);
    ratio('invoke / (echo + rejection handler) (paired)', br.paired_over_echo_then.median, 1);
  }
  for (const o of others) {
    for (const k of extraKinds) {
      ratio(`${k}, ${o} / raw echo (medians)`, br[`${k}:${o}`].median, br.raw_echo.median);
      ratio(`${k}, ${o} / raw echo (paired)`, br[`paired_${k}:${o}`].median, 1);
    }
  }
}
if (id) {
  console.log(`\nidle on the progress screen for ${fmt(id.seconds, 0)} s: CPU ${fmt(id.cpuPercent, 2)} % of one core (target < 1 % ${id.cpuPercent < 1 ? 'met' : 'NOT met'})`);
  console.log(`  PSS ${fmt(id.pssStart)} -> ${fmt(id.pssEnd)} MiB, slope ${fmt(id.pssSlope, 3)} MiB/min (target < 1 MB/min ${id.pssSlope * 1.048576 < 1 ? 'met' : 'NOT met'}); USS slope ${fmt(id.ussSlope, 3)}, RSS slope ${fmt(id.rssSlope, 3)} MiB/min`);
}
for (const [name, d] of Object.entries(disk || {})) {
  console.log(`disk ${name}: ${d.opens} opens traced, web process followed: ${d.webProcess}, interface files opened: ${d.interface.length}`);
  for (const l of d.interface.slice(0, 5)) console.log(`  ${l}`);
}
console.log(`\nraw numbers: ${path.join(outDir, 'results.json')}`);
process.exit(0);
