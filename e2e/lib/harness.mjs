// Runs the real executable in WebKitGTK under Xvfb and hands a WebDriver session on it to the tests. Each launch gets
// its own home, data directory and WebKitWebDriver, so tests never share state.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, startDisplay } from './machine.mjs';
import { Session } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const binary = process.env.QUORVIX_BIN || path.join(root, 'build', 'quorvix');
export const artifacts = path.join(root, 'e2e', 'artifacts');

let display;

// One Xvfb for the whole run, started on first use; returns its DISPLAY.
export async function ensureDisplay() {
  display ??= await startDisplay();
  return display;
}

async function waitForDriver(base, driver) {
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// The live processes started with QUORVIX_STATUS_FILE=`statusFile`: the launcher script and the app of one launch.
function launchedBy(statusFile) {
  const wanted = `QUORVIX_STATUS_FILE=${statusFile}`;
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(wanted)) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

// Starts the application (`bin`, else the built one) with `env` added to its environment and returns a driven
// session. The launcher script records the application's exit status in `app.statusFile` and its standard error in
// a file that `app.stderr()` reads.
export async function launch({ env = {}, name = 'app', bin = binary } = {}) {
  if (!existsSync(bin)) throw new Error(`${bin} is missing: build it first (make build)`);
  const home = mkdtempSync(path.join(os.tmpdir(), `quorvix-e2e-${name}-`));
  const dataHome = path.join(home, 'data');
  mkdirSync(dataHome, { recursive: true });
  const statusFile = path.join(home, 'exit-status');
  const stderrFile = path.join(home, 'stderr.txt');
  const port = await freePort();
  const appEnv = {
    ...process.env,
    DISPLAY: await ensureDisplay(),
    GDK_BACKEND: 'x11',
    HOME: home,
    XDG_DATA_HOME: dataHome,
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    QUORVIX_BIN: bin,
    QUORVIX_STATUS_FILE: statusFile,
    QUORVIX_STDERR_FILE: stderrFile,
    ...env,
  };
  // WebKit's sandbox cannot start inside some containers; tests only, never the product.
  if (process.getuid && process.getuid() === 0) appEnv.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';

  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: appEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog += d; });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base, driver);
  let session;
  try {
    session = await Session.create(base, {
      'webkitgtk:browserOptions': { binary: path.join(here, 'launch.sh'), args: ['--automation'] },
    });
  } catch (e) {
    driver.kill();
    const appLog = existsSync(stderrFile) ? readFileSync(stderrFile, 'utf8') : '';
    const status = existsSync(statusFile) ? `; the app exited with ${readFileSync(statusFile, 'utf8').trim()}` : '';
    throw new Error(`${e.message}${status}\nWebKitWebDriver:\n${driverLog}\nthe app's standard error:\n${appLog}`);
  }

  const app = {
    session,
    home,
    dataDir: path.join(dataHome, 'com.Quorvix.app'),
    statusFile,
    exitStatus() {
      return existsSync(statusFile) ? Number(readFileSync(statusFile, 'utf8').trim()) : null;
    },
    // What the app wrote to standard error so far, for the messages of assertions about its exit.
    stderr() {
      return existsSync(stderrFile) ? readFileSync(stderrFile, 'utf8') : '';
    },
    async screenshot(file) {
      mkdirSync(artifacts, { recursive: true });
      // Without compositing WebKit takes the picture at the next repaint, which a still page never makes; a style
      // change that paints nothing new keeps repaints coming while the picture is taken.
      await session.execute(`const root = document.documentElement;
        window.__repaint = setInterval(() => { root.style.backgroundColor = root.style.backgroundColor ? '' : 'rgb(255, 255, 255)'; }, 30);
        return null`);
      const png = await session.screenshot().finally(() =>
        session.execute("clearInterval(window.__repaint); document.documentElement.style.backgroundColor = ''; return null"));
      writeFileSync(path.join(artifacts, `${file}.png`), Buffer.from(png, 'base64'));
    },
    // Ends the session and the app. On a busy machine the session's end can take minutes; past 30 seconds the app
    // that this launch started (found by its status file) is killed, so nothing writes into its home while that is
    // removed.
    async close() {
      await Promise.race([session.quit(), new Promise((r) => setTimeout(r, 30000))]);
      driver.kill();
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.on('exit', r)));
      for (const pid of launchedBy(statusFile)) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
      }
      const end = Date.now() + 30000;
      while (launchedBy(statusFile).length > 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
    },
  };
  return app;
}

// Starts the application on the tests' display without WebDriver, for what WebKit does not do under automation (it
// shows no context menu there); the test drives it with real X input through xdotool. `contextMenus()` reads the
// application's log of the context menus it was asked for (offered and shown entries).
export async function launchPlain({ env = {}, name = 'plain' } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build it first (make build)`);
  const home = mkdtempSync(path.join(os.tmpdir(), `quorvix-e2e-${name}-`));
  const appEnv = {
    ...process.env,
    DISPLAY: await ensureDisplay(),
    GDK_BACKEND: 'x11',
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    QUORVIX_TEST_CONTEXT_MENU_LOG: path.join(home, 'context-menus.log'),
    ...env,
  };
  if (process.getuid && process.getuid() === 0) appEnv.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  const child = spawn(binary, [], { env: appEnv, stdio: 'ignore' });
  const xdotool = (...args) => execFileSync('xdotool', args, { env: appEnv, encoding: 'utf8', timeout: 20000 }).trim();
  // The application window is the visible one with the product's title; GTK also maps small helper windows.
  const window = xdotool('search', '--sync', '--onlyvisible', '--pid', String(child.pid), '--name', '^Quorvix$').split('\n')[0];
  return {
    home,
    xdotool,
    contextMenus() {
      const log = appEnv.QUORVIX_TEST_CONTEXT_MENU_LOG;
      return existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').map((line) => JSON.parse(line)) : [];
    },
    // Presses and releases a mouse button (1 left, 3 right) at a point given in the window's coordinates.
    click(x, y, button) {
      xdotool('mousemove', '--window', window, String(Math.round(x)), String(Math.round(y)));
      xdotool('click', String(button));
    },
    async close() {
      child.kill();
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
      rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
    },
  };
}

// Fills in the sign-in screen and waits for the main menu.
export async function signIn(session, username, password) {
  await session.waitForPath('/signin');
  await session.typeInto('input[placeholder="Username"]', username);
  await session.typeInto('input[placeholder="Password"]', password);
  await session.clickButton('Sign In');
  await session.waitForPath('/main');
}

// Fills in the sign-up screen, submits it and waits for the sign-in screen that follows.
export async function signUp(session, { username, password, firstName, lastName }) {
  await session.clickButton('Sign Up');
  await session.waitForPath('/signup');
  // The address changes before the screen does, and the sign-in screen has a Username field too.
  await session.waitForElement('.auth-card h1', 'Sign Up');
  await session.typeInto('input[placeholder="Username"]', username);
  await session.typeInto('input[placeholder="Password"]', password);
  await session.typeInto('input[placeholder="First Name"]', firstName);
  await session.typeInto('input[placeholder="Last Name"]', lastName);
  await session.clickButton('Sign Up');
  await session.waitForPath('/signin');
}
