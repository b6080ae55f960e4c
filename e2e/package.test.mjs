// The Debian package as a user gets it: its files and metadata checked by the desktop's own validators and lintian,
// then extracted into a temporary root and run from there with no service setting at all, so the app starts the
// packaged server itself; the server must end with the app however the app ends. Also one window per session.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ensureDisplay, launch, root } from './lib/harness.mjs';
import { addReviewer, newStudentJourney } from './lib/journeys.mjs';
import { parentOf, processesRunning } from './lib/processes.mjs';

// The app must find no service setting, whatever the environment of the run.
for (const name of ['QUORVIX_KNOWLEDGE_URL', 'QUORVIX_QUESTIONS_URL', 'QUORVIX_CA_FILE']) delete process.env[name];

const build = process.env.QUORVIX_BUILD_DIR || path.join(root, 'build');
const version = /^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m.exec(readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8'))[1];
const arch = spawnSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).stdout.trim();
const deb = path.join(build, `quorvix_${version}_${arch}.deb`);

let tree;
let app;
let server;

before(() => {
  assert.ok(existsSync(deb), `${deb} is missing: build it with make package`);
  tree = mkdtempSync(path.join(os.tmpdir(), 'quorvix-package-'));
  const r = spawnSync('dpkg-deb', ['-x', deb, tree], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  app = path.join(tree, 'usr/bin/quorvix');
  server = path.join(tree, 'usr/libexec/quorvix/quorvix-server');
});

after(() => {
  if (tree) rmSync(tree, { recursive: true, force: true });
});

const run = (cmd, args, opts = {}) => spawnSync(cmd, args, { encoding: 'utf8', ...opts });

async function until(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The first screen after start-up, which waits for the server; its first start (keys, certificates, database) may
// take a while on a busy machine.
async function signInScreen(session) {
  await session.waitFor('the sign-in screen', async () => new URL(await session.url()).pathname === '/signin', 60000);
}

// The one server the app at `appPid` started.
async function serverOf(appPid) {
  return until('the app to start its server', () => {
    const pids = processesRunning(server).filter((pid) => parentOf(pid) === appPid);
    return pids.length === 1 ? pids[0] : null;
  });
}

test('the package holds both executables, the menu entry, AppStream data, icons and manual pages', () => {
  const files = run('dpkg-deb', ['-c', deb]).stdout.split('\n').map((l) => l.split(/\s+/).slice(5).join(' '));
  const expected = [
    './usr/bin/quorvix',
    './usr/libexec/quorvix/quorvix-server',
    './usr/bin/quorvix-server -> ../libexec/quorvix/quorvix-server',
    './usr/share/applications/com.Quorvix.app.desktop',
    './usr/share/metainfo/com.Quorvix.app.metainfo.xml',
    './usr/share/icons/hicolor/scalable/apps/com.Quorvix.app.svg',
    ...[16, 24, 32, 48, 64, 128, 256, 512].map((n) => `./usr/share/icons/hicolor/${n}x${n}/apps/com.Quorvix.app.png`),
    './usr/share/man/man1/quorvix.1.gz',
    './usr/share/man/man1/quorvix-server.1.gz',
    './usr/share/doc/quorvix/copyright',
    './usr/share/doc/quorvix/changelog.gz',
  ];
  for (const file of expected) assert.ok(files.includes(file), `${file} is not in the package:\n${files.join('\n')}`);
  assert.deepEqual(files.filter((f) => f && !f.endsWith('/') && !expected.includes(f)), []);

  const field = (name) => run('dpkg-deb', ['-f', deb, name]).stdout.trim();
  assert.equal(field('Package'), 'quorvix');
  assert.equal(field('Version'), version);
  assert.equal(field('Section'), 'education');
  // Computed from the binaries, not written by hand.
  assert.match(field('Depends'), /libwebkit2gtk-4\.1-0/);
  assert.match(field('Depends'), /libsqlite3-0/);
  // Each PNG is drawn at the size its folder names.
  const png = readFileSync(path.join(tree, 'usr/share/icons/hicolor/48x48/apps/com.Quorvix.app.png'));
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [48, 48]);
});

test('the installed desktop file and AppStream data validate, and lintian reports no error', (t) => {
  const desktop = run('desktop-file-validate', [path.join(tree, 'usr/share/applications/com.Quorvix.app.desktop')]);
  assert.equal(desktop.status, 0, desktop.stdout + desktop.stderr);
  const appstream = run('appstreamcli', ['validate', '--no-net', path.join(tree, 'usr/share/metainfo/com.Quorvix.app.metainfo.xml')]);
  assert.equal(appstream.status, 0, appstream.stdout + appstream.stderr);
  const lintian = run('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', deb]);
  t.diagnostic(`lintian:\n${lintian.stdout}${lintian.stderr}`);
  assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr);
  assert.doesNotMatch(lintian.stdout, /^E: /m);
});

test('both executables print the one version', () => {
  assert.equal(run(app, ['--version']).stdout, `quorvix ${version}\n`);
  assert.equal(run(server, ['--version']).stdout, `quorvix-server ${version}\n`);
  assert.equal(run(path.join(tree, 'usr/bin/quorvix-server'), ['--version']).stdout, `quorvix-server ${version}\n`);
});

test('the extracted app starts its own server, runs the whole journey, and the server ends with the window', async () => {
  const a = await launch({ name: 'package', bin: app });
  try {
    const [appPid] = processesRunning(app);
    assert.ok(appPid, 'the app is running');
    const serverPid = await serverOf(appPid);
    await signInScreen(a.session);
    // The app's server keeps its data in the default place under the launch's own data home.
    await newStudentJourney(a, 'package-progress', (password) =>
      addReviewer(server, path.join(a.home, 'data', 'quorvix-server'), password));
    // The server keeps its data in its own default directory inside the user's data directory.
    assert.ok(existsSync(path.join(a.home, 'data', 'quorvix-server', 'ca.pem')));

    await a.session.closeWindow().catch(() => {});
    await until('the app to exit', () => a.exitStatus() !== null);
    assert.equal(a.exitStatus(), 0, a.stderr());
    await until('the server to end', () => !processesRunning(server).includes(serverPid));
  } finally {
    await a.close().catch(() => {});
  }
});

test('a killed app takes its server with it', async () => {
  const a = await launch({ name: 'package-killed', bin: app });
  try {
    await signInScreen(a.session);
    const [appPid] = processesRunning(app);
    const serverPid = await serverOf(appPid);
    process.kill(appPid, 'SIGKILL');
    await until('the server to end', () => !processesRunning(server).includes(serverPid));
  } finally {
    await a.close().catch(() => {});
  }
});

// The environment of a desktop session on the test display, with its own home.
async function sessionEnv(home) {
  mkdirSync(path.join(home, 'data'), { recursive: true });
  const env = { ...process.env, DISPLAY: await ensureDisplay(), GDK_BACKEND: 'x11', HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
    NO_AT_BRIDGE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
  if (process.getuid && process.getuid() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  return env;
}

// The WM_CLASS of each window on screen titled "Quorvix" (GTK's hidden group leader window is left out).
function quorvixWindows(display) {
  const tree = run('xwininfo', ['-root', '-tree', '-display', display]).stdout;
  return [...tree.matchAll(/^\s*(0x[0-9a-f]+) "Quorvix": (\(.*?\))/gm)]
    .filter(([, id]) => /Map State: IsViewable/.test(run('xwininfo', ['-id', id, '-display', display]).stdout))
    .map(([, , wmClass]) => wmClass);
}

test('one window per session: a second launch presents the first and exits 0; without a bus each runs alone', async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run under dbus-run-session (make test-e2e)');
  const home = mkdtempSync(path.join(os.tmpdir(), 'quorvix-single-'));
  const env = await sessionEnv(home);
  const display = env.DISPLAY;
  const started = [];
  const stderrOf = new Map();
  const start = (extra = {}) => {
    const child = spawn(app, [], { env: { ...env, ...extra }, stdio: ['ignore', 'ignore', 'pipe'] });
    stderrOf.set(child, '');
    child.stderr.on('data', (d) => stderrOf.set(child, stderrOf.get(child) + d));
    started.push(child);
    return child;
  };
  try {
    const first = start();
    await until('the first window', () => quorvixWindows(display).length === 1);
    // Grouped under the menu entry: the window's class is the desktop file's StartupWMClass.
    assert.deepEqual(quorvixWindows(display), ['("com.Quorvix.app" "com.Quorvix.app")']);
    const serverPid = await serverOf(first.pid);

    const second = run(app, [], { env, timeout: 30000 });
    assert.equal(second.status, 0, second.stderr);
    assert.equal(second.stderr, '');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(quorvixWindows(display).length, 1);
    assert.equal(first.exitCode, null, stderrOf.get(first));
    assert.deepEqual(processesRunning(server), [serverPid]);

    // No session bus: not an error, just an instance of its own with its own window.
    const alone = start({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` });
    await until('a second, independent window', () => quorvixWindows(display).length === 2);
    assert.equal(alone.exitCode, null, stderrOf.get(alone));
  } finally {
    for (const child of started) if (child.exitCode === null) child.kill('SIGTERM');
    await Promise.all(started.map((c) => (c.exitCode !== null ? null : new Promise((r) => c.on('exit', r)))));
    await until('their servers to end', () => processesRunning(server).length === 0).catch(() => {});
    rmSync(home, { recursive: true, force: true });
  }
});

test('without its server the app still opens, says why in one line, and the screens show the error', async () => {
  // The app alone in a folder: no server beside it nor in ../libexec.
  const home = mkdtempSync(path.join(os.tmpdir(), 'quorvix-lonely-'));
  const lonely = path.join(home, 'quorvix');
  copyFileSync(app, lonely);
  const env = await sessionEnv(home);
  const child = spawn(lonely, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const a = await launch({ name: 'package-lonely', bin: lonely }).catch((e) => { child.kill('SIGKILL'); throw e; });
  try {
    await until('the window', () => quorvixWindows(env.DISPLAY).length >= 1);
    // WebKit's helper processes may write warnings to the same standard error first.
    const ownLines = () => stderr.split('\n').filter((l) => l.startsWith('quorvix'));
    await until('the message', () => ownLines().length > 0 && stderr.endsWith('\n'));
    assert.equal(child.exitCode, null, stderr);
    const own = ownLines();
    assert.equal(own.length, 1, stderr);
    assert.match(own[0], /^quorvix: The local services could not start: quorvix-server was not found at /);

    // Nobody can be signed in, and a screen that calls a service shows why it cannot.
    await signInScreen(a.session);
    await a.session.navigate('quorvix://localhost/learn');
    await a.session.waitForElement('.error', 'Cannot reach the Quorvix service. Check the network, or try again in a moment.');
    assert.match(await a.session.execute("return document.querySelector('.failure-details').textContent"),
      /The local services could not start: quorvix-server was not found/);
  } finally {
    child.kill('SIGTERM');
    await a.close().catch(() => {});
    rmSync(home, { recursive: true, force: true });
  }
});
