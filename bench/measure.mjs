// Measures the application against the bare GTK + WebKitGTK program: start-up to first contentful paint, memory of
// the whole process tree once the page has rendered, bridge round trips, and which files are opened while the
// interface is shown. Run by bench/run under dbus-run-session; prints a table and writes the raw numbers as JSON.
//
// Usage: node bench/measure.mjs APP_BIN BARE_BIN OUT_DIR

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, startDisplay } from '../e2e/lib/machine.mjs';
import { Session } from '../e2e/lib/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [appBin, bareBin, outDir] = process.argv.slice(2);
const runs = Number(process.env.BENCH_RUNS || 12);
const memoryRuns = Number(process.env.BENCH_MEMORY_RUNS || 5);
const settleMs = Number(process.env.BENCH_SETTLE_MS || 5000);
const calls = Number(process.env.BENCH_CALLS || 1000);
const bridgeReps = Number(process.env.BENCH_BRIDGE_REPS || 15);
// Which measurements to take, e.g. BENCH_PARTS=bridge while working on the bridge.
const parts = (process.env.BENCH_PARTS || 'startup,memory,bridge,disk').split(',');
mkdirSync(outDir, { recursive: true });

const programs = {
  app: { bin: appBin, origin: 'quorvix://localhost/' },
  bare: { bin: bareBin, origin: 'bare://localhost/' },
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
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ...extra,
  };
  // WebKit's sandbox cannot start inside some containers; benchmarks only, never the product.
  if (process.getuid && process.getuid() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  return { env, home };
}

const exited = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));

// Starts one program through its own WebKitWebDriver, exactly as the end-to-end tests start the application.
async function drive(name, extraEnv = {}) {
  const { env, home } = environment(extraEnv);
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
    'webkitgtk:browserOptions': { binary: path.join(here, 'launch.sh'), args: ['--automation'] },
  });
  await session.cmd('POST', '/timeouts', { script: 600000 });
  return {
    session,
    home,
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
  const out = { app: { fcp: [], load: [] }, bare: { fcp: [], load: [] } };
  for (let i = 0; i < runs; ++i) {
    // Alternate which program goes first so drift on the machine falls on both alike.
    for (const name of i % 2 ? ['bare', 'app'] : ['app', 'bare']) {
      const run = await drive(name);
      try {
        const p = await paintTimes(run.session);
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
  return { comm, rss: field(status, 'VmRSS'), hwm: field(status, 'VmHWM'), pss: field(rollup, 'Pss') };
}

// Started directly, without automation: the memory of the program alone, some seconds after its page has rendered.
async function memory() {
  const out = { app: [], bare: [] };
  for (let i = 0; i < memoryRuns; ++i) {
    for (const name of i % 2 ? ['bare', 'app'] : ['app', 'bare']) {
      const { env } = environment();
      const child = spawn(programs[name].bin, [], { env, stdio: 'ignore' });
      await sleep(settleMs);
      const procs = tree(child.pid).map(memoryOf);
      const sum = (k) => procs.reduce((a, p) => a + p[k], 0);
      out[name].push({ rss: sum('rss'), hwm: sum('hwm'), pss: sum('pss'), procs });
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
  const calls = {
    resolve: () => bridge.invoke('plugin:path|resolve_directory', { directory: 14 }),
    read_question_type: () => bridge.invoke('read_question_type', { app_data_dir: arg }),
    check_sign_in_status: () => bridge.invoke('check_sign_in_status', { app_data_dir: arg }),
    raw_app: () => window.webkit.messageHandlers.quorvix.postMessage(msg),
    raw_echo: () => window.webkit.messageHandlers.echo.postMessage(msg),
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
  try {
    await paintTimes(app.session);
    await paintTimes(bare.session);
    const dataDir = path.join(app.home, 'data', 'com.Quorvix.app');
    mkdirSync(dataDir, { recursive: true });
    const kinds = [
      ['resolve', app],
      ['raw_echo', bare],
      ['raw_app', app],
      ['read_question_type', app, dataDir],
      ['check_sign_in_status', app, dataDir],
      ['js_only', app],
    ];
    const per = Object.fromEntries(kinds.map(([k]) => [k, []]));
    const samples = {};
    for (let r = 0; r < bridgeReps; ++r) {
      const order = r % 2 ? [...kinds].reverse() : kinds;
      for (const [kind, run, arg = null] of order) {
        const res = await run.session.executeAsync(loopScript, [calls, r === 0 ? 200 : 20, kind, arg]);
        if (res.error) throw new Error(`${kind}: ${res.error}`);
        per[kind].push(res.us);
        samples[kind] = res.sample;
      }
    }
    const out = Object.fromEntries(kinds.map(([k]) => [k, { ...stats(per[k]), sample: samples[k] }]));
    // Neighbouring batches share the machine's load of the moment, so their ratio is steadier than a ratio of medians.
    out.paired = stats(per.resolve.map((us, i) => us / per.raw_echo[i]));
    return out;
  } finally {
    await app.close();
    await bare.close();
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

const results = { runs, memoryRuns, settleMs, calls, bridgeReps };
if (parts.includes('startup')) results.startup = await startup();
if (parts.includes('memory')) results.memory = await memory();
if (parts.includes('bridge')) results.bridge = await bridge();
if (parts.includes('disk')) results.disk = await diskReads();
writeFileSync(path.join(outDir, 'results.json'), JSON.stringify(results, null, 2));

const fmt = (x, d = 1) => x.toFixed(d);
const row = (what, a, b, unit, target) => {
  const ratio = a / b;
  const verdict = target === undefined ? '' : ratio <= 1 + target ? 'met' : 'NOT met';
  console.log(
    `${what.padEnd(34)} ${fmt(a).padStart(9)} ${fmt(b).padStart(9)} ${unit.padEnd(4)} ${fmt(ratio, 3).padStart(6)}  ${target === undefined ? '' : `<= ${fmt(1 + target, 2)} ${verdict}`}`,
  );
};
const spread = (s) => `median ${fmt(s.median)}, min ${fmt(s.min)}, max ${fmt(s.max)}, n ${s.n}`;
const { startup: st, memory: mm, bridge: br, disk } = results;
const mem = (name, k) => median(mm[name].map((m) => m[k])) / 1024;
console.log(`\n${'measure'.padEnd(34)} ${'app'.padStart(9)} ${'bare'.padStart(9)} unit  ratio  target`);
if (st) {
  row('start-up, exec -> first paint', median(st.app.fcp), median(st.bare.fcp), 'ms', 0.1);
  row('start-up, exec -> load event end', median(st.app.load), median(st.bare.load), 'ms', 0.1);
}
if (mm) {
  row('memory RSS settled (tree sum)', mem('app', 'rss'), mem('bare', 'rss'), 'MiB', 0.1);
  row('memory RSS peak (sum of VmHWM)', mem('app', 'hwm'), mem('bare', 'hwm'), 'MiB', 0.1);
  row('memory PSS settled (info only)', mem('app', 'pss'), mem('bare', 'pss'), 'MiB');
}
if (br) {
  row('round trip, invoke vs raw echo', br.resolve.median, br.raw_echo.median, 'us', 0.2);
  row('  same, fastest batch of each', br.resolve.min, br.raw_echo.min, 'us', 0.2);
  console.log(`${'  same, median of paired batches'.padEnd(34)} ${''.padStart(9)} ${''.padStart(9)} ${''.padEnd(4)} ${fmt(br.paired.median, 3).padStart(6)}  <= 1.20 ${br.paired.median <= 1.2 ? 'met' : 'NOT met'}`);
  row('round trip, raw post to app', br.raw_app.median, br.raw_echo.median, 'us');
  row('round trip, read_question_type', br.read_question_type.median, br.raw_echo.median, 'us');
  row('round trip, check_sign_in_status', br.check_sign_in_status.median, br.raw_echo.median, 'us');
}
console.log('');
if (st) {
  console.log(`first paint ms  app: ${spread(stats(st.app.fcp))}\n                bare: ${spread(stats(st.bare.fcp))}`);
  console.log(`load end ms     app: ${spread(stats(st.app.load))}\n                bare: ${spread(stats(st.bare.load))}`);
}
for (const name of mm ? ['app', 'bare'] : []) {
  const rss = mm[name].map((m) => m.rss / 1024);
  const procs = mm[name][0].procs.map((p) => `${p.comm} ${fmt(p.rss / 1024)}`).join(', ');
  console.log(`RSS MiB ${name.padEnd(5)} ${spread(stats(rss))}; first run: ${procs}`);
}
for (const [kind, s] of Object.entries(br || {}).filter(([k]) => k !== 'paired')) {
  console.log(`round trip us ${kind.padEnd(21)} ${spread(s)}; reply ${JSON.stringify(s.sample).slice(0, 60)}`);
}
for (const [name, d] of Object.entries(disk || {})) {
  console.log(`disk ${name}: ${d.opens} opens traced, web process followed: ${d.webProcess}, interface files opened: ${d.interface.length}`);
  for (const l of d.interface.slice(0, 5)) console.log(`  ${l}`);
}
console.log(`\nraw numbers: ${path.join(outDir, 'results.json')}`);
process.exit(0);
