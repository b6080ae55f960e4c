// The window, the private origin and the command bridge, in the real web view.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { ensureDisplay, launch, binary } from './lib/harness.mjs';

let app;
let s;
// A service that accepts connections and never answers, so a command can be kept in flight.
let silent;

before(async () => {
  silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const url = `https://127.0.0.1:${silent.address().port}`;
  app = await launch({ name: 'shell', env: { QUORVIX_KNOWLEDGE_URL: url, QUORVIX_QUESTIONS_URL: url } });
  s = app.session;
});

after(async () => {
  await app?.close();
  silent?.close();
});

const fetchInPage = (p) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0]).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'), body: await r.text() }),
                             (e) => done({ error: String(e) }));`,
    [p],
  );

test('the start page is served at "/" from the embedded index.html', async () => {
  assert.equal(await s.execute("return performance.getEntriesByType('navigation')[0].name"), 'quorvix://localhost/');
  const start = await fetchInPage('/');
  assert.equal(start.type, 'text/html');
  assert.match(start.body, /<div id="root"><\/div>/);
  assert.match(start.body, /<html lang="en">/);
  assert.equal((await fetchInPage('/index.html')).body, start.body);
  assert.equal(await s.execute('return document.title'), 'Quorvix');
});

test('a reload on /learn and a request for /missing.png get the start page', async () => {
  await s.navigate('quorvix://localhost/learn');
  await s.refresh();
  assert.equal(new URL(await s.url()).pathname, '/learn');
  await s.waitFor('the interface to render', () => s.execute('return document.getElementById("root").childElementCount > 0'));
  const start = await fetchInPage('/index.html');
  const missing = await fetchInPage('/missing.png');
  assert.equal(missing.status, 200);
  assert.equal(missing.type, 'text/html');
  assert.equal(missing.body, start.body);
});

test('the style sheet and the script carry their content types', async () => {
  const { css, js } = await s.execute(`return {
    css: document.querySelector('link[rel="stylesheet"]').getAttribute('href'),
    js: document.querySelector('script[type="module"]').getAttribute('src') }`);
  assert.match(css, /^\/assets\/index-[\w-]+\.css$/);
  assert.match(js, /^\/assets\/index-[\w-]+\.js$/);
  assert.equal((await fetchInPage(css)).type, 'text/css');
  assert.equal((await fetchInPage(js)).type, 'text/javascript');
  assert.equal((await fetchInPage('/icon.svg')).type, 'image/svg+xml');
});

test('the start page loads one module script and one style sheet, and every chunk they name is served as script', async () => {
  const shape = await s.execute(`return {
    scripts: [...document.querySelectorAll('script')].map((e) => [e.type, e.hasAttribute('crossorigin')]),
    sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((e) => e.hasAttribute('crossorigin')),
    js: document.querySelector('script[type="module"]').getAttribute('src') }`);
  assert.deepEqual(shape.scripts, [['module', true]]);
  assert.deepEqual(shape.sheets, [true]);
  // A chunk missing from the asset table would come back as the start page, which the page cannot run as a module.
  const chunks = [...new Set((await fetchInPage(shape.js)).body.match(/\.\/[\w-]+\.js/g))];
  assert.ok(chunks.length >= 2, `chunks named by the entry: ${chunks}`);
  for (const chunk of chunks) {
    const res = await fetchInPage(new URL(chunk, `quorvix://localhost${shape.js}`).pathname);
    assert.equal(res.type, 'text/javascript', chunk);
    assert.doesNotMatch(res.body, /^<!doctype html>/i, chunk);
  }
});

test('unknown commands and missing arguments reject with the exact strings', async () => {
  assert.deepEqual(await s.invoke('sign_in', {}), { ok: false, error: 'Command sign_in not found', type: 'string' });
  assert.deepEqual(await s.invoke('read_question_type'), {
    ok: false,
    type: 'string',
    error: 'invalid args `app_data_dir` for command `read_question_type`: command read_question_type missing required key app_data_dir',
  });
  const dir = await s.invoke('plugin:path|resolve_directory', { directory: 14 });
  assert.deepEqual(dir, { ok: true, value: app.dataDir });
});

test('the settings screen toggles the question mode and conf.json holds the exact bytes', async () => {
  // The settings file lives in the data directory, which sign-in creates; here the test makes it.
  const { mkdirSync } = await import('node:fs');
  mkdirSync(app.dataDir, { recursive: true });
  await s.navigate('quorvix://localhost/settings');
  const box = await s.waitForElement('.settings-container input[type="checkbox"]');
  assert.equal(await box.selected(), false);
  assert.equal(readFileSync(path.join(app.dataDir, 'conf.json'), 'utf8'), '{\n  "ai": false\n}');
  await (await s.find('.toggle-row')).click();
  await s.waitFor('the checkbox to follow the toggle', () => box.selected());
  assert.equal(readFileSync(path.join(app.dataDir, 'conf.json'), 'utf8'), '{\n  "ai": true\n}');
  await app.screenshot('settings');
});

test('navigation away from the private origin is refused', async () => {
  await s.navigate('quorvix://localhost/settings');
  await s.execute('window.location.href = "https://example.org/"; return null');
  await new Promise((r) => setTimeout(r, 500));
  assert.ok((await s.url()).startsWith('quorvix://localhost/settings'));
});

test('closing the window ends the process with status 0, even with a command in flight', async () => {
  await s.execute(`window.__APP_BRIDGE__.invoke('signin', { app_data_dir: arguments[0], username: 'u', password: 'p' })
    .then((v) => { window.__settled = v; }, (e) => { window.__settled = e; }); return null`, [app.dataDir]);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await s.execute('return window.__settled === undefined'), true);
  await s.closeWindow().catch(() => {});
  await s.waitFor('the exit status', () => app.exitStatus() !== null);
  assert.equal(app.exitStatus(), 0, app.stderr());
});

test('without a display the application cannot be built and exits with status 101', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(binary, [], { env, encoding: 'utf8' });
  assert.equal(r.status, 101, r.stderr);
  assert.match(r.stderr, /error while running the application/);
});

test('without a display an unusable setting stops start-up with status 2 and one line', () => {
  const env = { ...process.env, QUORVIX_KNOWLEDGE_URL: 'http://plain.example' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 2, r.stderr);
  assert.equal(r.stderr, 'quorvix: QUORVIX_KNOWLEDGE_URL must be an absolute https URL without query or credentials: http://plain.example\n');
});

test('with a display an unusable setting is also shown in a dialog that waits to be closed', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'quorvix-e2e-bad-setting-'));
  const env = { ...process.env, DISPLAY: await ensureDisplay(), GDK_BACKEND: 'x11', HOME: home, NO_AT_BRIDGE: '1',
    QUORVIX_QUESTIONS_URL: 'http://questions.example' };
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const xdotool = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8', timeout: 30000 }).trim();
  try {
    // The dialog carries the product's name as its title.
    xdotool('search', '--sync', '--onlyvisible', '--pid', String(child.pid), '--name', '^Quorvix$');
    assert.equal(child.exitCode, null, stderr);
    // The line went out before the dialog was made; its pipe is read once this test yields.
    for (let i = 0; i < 300 && !stderr.includes('\n'); i += 1) await new Promise((r) => setTimeout(r, 100));
    assert.equal(stderr, 'quorvix: QUORVIX_QUESTIONS_URL must be an absolute https URL without query or credentials: http://questions.example\n');
    // The app waits for the dialog to be closed (it then exits 2); keys sent to it here do not reach it reliably, so
    // the test ends it.
    assert.equal(child.exitCode, null, stderr);
  } finally {
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
});
