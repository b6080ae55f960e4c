// Takes a screenshot of every screen of the application, the progress chart included, against the end-to-end
// tests' fake services, and compares them pixel by pixel with the screenshots of an earlier run. Used to check that a
// WebKit setting or a build change renders nothing differently. Run under dbus-run-session; not part of `make test`.
//
// Usage: node bench/screens.mjs APP_BIN OUT_DIR [REFERENCE_DIR]
// WebKit runs with its defaults; BENCH_WEBKIT_ENV and BENCH_APP_ENV add variables as in measure.mjs.
// Exits with status 1 when a screen differs from the reference.

import { mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';

const [appBin, outDir, refDir] = process.argv.slice(2);
process.env.QUORVIX_BIN = path.resolve(appBin);
const { launch, signIn } = await import('../e2e/lib/harness.mjs');
const { startFakeServices } = await import('../e2e/lib/fake-services.mjs');

const envList = (text) => Object.fromEntries((text || '').split(/\s+/).filter(Boolean).map((kv) => kv.split(/=(.*)/s).slice(0, 2)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
mkdirSync(outDir, { recursive: true });

async function takeAll() {
  const services = await startFakeServices();
  services.users.set('sam', { first_name: 'Sam', last_name: 'Student', username: 'sam', password: 'pw' });
  services.history.set('Linear Equations', [0.2, 0.6, 0.8].map((progression, i) => ({
    skill_name: 'Linear Equations', progression, recorded_at: new Date(Date.UTC(2026, 11, 1 + i, 12)).toISOString(),
  })));
  // The harness's own rendering switches are dropped, so WebKit runs as the product does.
  const app = await launch({
    name: 'screens',
    env: {
      ...services.env,
      WEBKIT_DISABLE_COMPOSITING_MODE: undefined,
      WEBKIT_DISABLE_DMABUF_RENDERER: undefined,
      ...envList(process.env.BENCH_WEBKIT_ENV),
      ...envList(process.env.BENCH_APP_ENV),
    },
  });
  const s = app.session;
  const shot = async (name) => {
    // The pointer leaves the last clicked button and transitions are off, so no hover effect is caught half-way; a
    // blinking caret would make two renderings of the same screen differ too.
    await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, x: 1, y: 1, origin: 'viewport' }] }] });
    await s.execute(`if (!document.getElementById('bench-still')) {
        const style = document.createElement('style');
        style.id = 'bench-still';
        style.textContent = '*, *::before, *::after { transition: none !important; caret-color: transparent !important; }';
        document.head.append(style);
      }
      return null`);
    // Scroll bars fade out and the last frame reaches the screen some time after the page changed.
    await sleep(2000);
    await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)))');
    await s.execute(`const root = document.documentElement;
      window.__repaint = setInterval(() => { root.style.backgroundColor = root.style.backgroundColor ? '' : 'rgb(255, 255, 255)'; }, 30);
      return null`);
    await sleep(300);
    const png = await s.screenshot().finally(() =>
      s.execute("clearInterval(window.__repaint); document.documentElement.style.backgroundColor = ''; return null"));
    writeFileSync(path.join(outDir, `${name}.png`), Buffer.from(png, 'base64'));
  };
  try {
    await s.waitForPath('/signin');
    await s.waitForElement('input[placeholder="Username"]');
    await shot('signin');
    await s.clickButton('Sign Up');
    await s.waitForPath('/signup');
    await s.waitForElement('input[placeholder="First Name"]');
    await shot('signup');
    await s.navigate('quorvix://localhost/');
    await signIn(s, 'sam', 'pw');
    await s.waitForElement('h1', 'Welcome');
    await shot('main');
    await s.clickButton('Settings');
    await s.waitForPath('/settings');
    await s.waitForElement('input[type=checkbox]');
    await sleep(500);
    await shot('settings');
    await s.clickButton('Back to Main Menu');
    await s.waitForPath('/main');
    await s.clickButton('Progress');
    await s.waitForPath('/progress');
    await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 3);
    // The line draws itself by growing its dash; the picture is taken once it is whole.
    await s.waitFor('the line drawn', () => s.execute(`const line = document.querySelector('.chart-wrapper .recharts-line-curve');
      if (!line) return false;
      const dash = line.getAttribute('stroke-dasharray');
      return !dash || parseFloat(dash) >= line.getTotalLength() - 0.5;`), 30000);
    await sleep(500);
    await shot('progress');
    await s.clickButton('Home');
    await s.waitForPath('/main');
    await s.clickButton('Learn');
    await s.waitForPath('/learn');
    await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length === 2);
    await shot('learn');
    await s.execute(`const el = document.querySelector('#topic-select');
      el.value = 'Linear Equations';
      el.dispatchEvent(new Event('change', { bubbles: true })); return null`);
    await s.clickButton('Start Assessment');
    await s.waitForPath('/assessment');
    for (let i = 0; i < 5; i += 1) {
      await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
      const input = await s.waitForElement('#answer-input');
      if (i === 0) await shot('assessment-question');
      await input.type(['5', '42', 'x', '3/4', 'y'][i]);
      await s.clickButton(i === 4 ? 'Finish' : 'Next');
    }
    await s.waitForElement('.assessment-container p', 'Score:');
    await s.waitFor('saving to end', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
    await shot('assessment-complete');
  } finally {
    // A web process still writing into the temporary home can make its removal fail; the pictures are taken by then.
    await app.close().catch((e) => console.error(`closing: ${e.message}`));
    await services.close();
  }
}

await takeAll();
let differing = 0;
if (refDir) {
  for (const file of readdirSync(outDir).filter((f) => f.endsWith('.png') && !f.startsWith('diff-')).sort()) {
    const ref = path.join(refDir, file);
    if (!existsSync(ref)) {
      console.log(`${file.padEnd(26)} no reference`);
      continue;
    }
    const a = PNG.sync.read(readFileSync(path.join(outDir, file)));
    const b = PNG.sync.read(readFileSync(ref));
    if (a.width !== b.width || a.height !== b.height) {
      console.log(`${file.padEnd(26)} size ${a.width}x${a.height} against ${b.width}x${b.height}`);
      differing += 1;
      continue;
    }
    const diff = new PNG({ width: a.width, height: a.height });
    const pixels = pixelmatch(a.data, b.data, diff.data, a.width, a.height, { threshold: 0, includeAA: true });
    if (pixels) writeFileSync(path.join(outDir, `diff-${file}`), PNG.sync.write(diff));
    // The same comparison with pixelmatch's defaults: small colour differences and anti-aliased edges pass.
    const visible = pixelmatch(a.data, b.data, null, a.width, a.height);
    console.log(`${file.padEnd(26)} ${String(pixels).padStart(6)} of ${a.width * a.height} pixels differ, ${visible} beyond anti-aliasing`);
    if (pixels) differing += 1;
  }
  console.log(differing ? `${differing} screens differ from ${refDir}` : `every screen matches ${refDir}`);
}
process.exit(differing ? 1 : 0);
