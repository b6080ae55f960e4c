// What guides a student in the real web view: the sign-up and sign-in forms as a keyboard user meets them, the
// suggested next topic, the progress chart read against the mastery line within the 800 × 600 window, and a saved
// sign-in that cannot be checked at start. The pictures of the AppStream data and the README are taken here, from the
// real window; QUORVIX_UPDATE_SCREENSHOTS=1 copies them into docs/screenshots.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchWithFakes } from './lib/app-with-fakes.mjs';
import { artifacts, launch, root } from './lib/harness.mjs';
import { startFakeServices } from './lib/fake-services.mjs';
import { audit } from './lib/axe.mjs';

const UNREACHABLE = 'Cannot reach the Quorvix service. Check the network, or try again in a moment.';
const TOPICS = ['Arithmetic', 'Fractions', 'Percentages', 'Powers', 'Linear Equations', 'Negative Numbers',
  'Order of Operations', 'Ratios'];
// Every topic practised; Fractions is the one known least.
const PROGRESSION = { Arithmetic: 0.97, Fractions: 0.62, Percentages: 0.85, Powers: 0.96, 'Linear Equations': 0.74,
  'Negative Numbers': 0.9, 'Order of Operations': 0.98, Ratios: 0.81 };
const FORM = 'Give your answer as a fraction in lowest terms, like 3/4; write a value above 1 as an improper fraction, like 7/4.';
const QUESTIONS = [
  { question: `A recipe uses 2/3 of a cup of milk and 1/4 of a cup of cream. How much liquid is that in cups? ${FORM}`, answer: '11/12' },
  { question: `Work out 5/6 − 1/3. ${FORM}`, answer: '1/2' },
  { question: `Work out 3/5 × 10/9. ${FORM}`, answer: '2/3' },
  { question: `Work out 7/8 ÷ 1/2. ${FORM}`, answer: '7/4' },
  { question: `Write 18/24 in lowest terms. ${FORM}`, answer: '3/4' },
];
const entry = (skill, progression, at) => ({ skill_name: skill, progression, recorded_at: at });

let services;
let app;
let s;

before(async () => {
  ({ services, app, session: s } = await launchWithFakes('guidance', {
    fakes: { topics: TOPICS, questions: QUESTIONS },
    prepare: (fakes) => {
      for (const [skill, p] of Object.entries(PROGRESSION)) fakes.skills.set(skill, { right: p * 100, total: 100 });
      // Two assessments on 23 November, so two points share a day.
      fakes.history.set('Arithmetic', [
        entry('Arithmetic', 0.3, '2026-11-02T09:10:00Z'),
        entry('Arithmetic', 0.68, '2026-11-09T10:05:00Z'),
        entry('Arithmetic', 0.85, '2026-11-16T13:20:00Z'),
        entry('Arithmetic', 0.93, '2026-11-23T09:00:00Z'),
        entry('Arithmetic', 0.97, '2026-11-23T14:30:00Z'),
      ]);
      fakes.history.set('Fractions', [entry('Fractions', 0.3, '2026-11-03T09:00:00Z'), entry('Fractions', 0.62, '2026-11-10T09:00:00Z')]);
    },
  }));
});

after(async () => {
  await app?.close();
});

// The accepted violation of the screens tested here: the main menu's Sign Out button (white on #ff6b6b).
const FIXED_COLOURS = [{ rule: 'color-contrast', element: '.main-container > .mainmenu > button' }];

async function expectAccessible(screen) {
  const found = await audit(s, FIXED_COLOURS);
  assert.deepEqual(found.filter((v) => !v.allowed), [], `axe on ${screen}:\n${JSON.stringify(found, null, 2)}`);
}

const focused = () => s.execute(`const el = document.activeElement;
  return el ? el.tagName.toLowerCase() + (el.getAttribute('placeholder') ? '[' + el.getAttribute('placeholder') + ']' : '') + ' ' + el.textContent : null`);
const press = (value) => s.perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }]);
const TAB = '\uE004';
const ENTER = '\uE007';

// Takes a picture for the AppStream data and the README, and with QUORVIX_UPDATE_SCREENSHOTS=1 keeps it in the tree.
async function picture(name) {
  // The line's drawing animation and the hover styles settle first.
  await new Promise((r) => setTimeout(r, 1600));
  await app.screenshot(`appstream-${name}`);
  if (process.env.QUORVIX_UPDATE_SCREENSHOTS === '1') {
    mkdirSync(path.join(root, 'docs', 'screenshots'), { recursive: true });
    copyFileSync(path.join(artifacts, `appstream-${name}.png`), path.join(root, 'docs', 'screenshots', `${name}.png`));
  }
}

test('sign-up starts on its first field, submits on Enter, and sign-in says the account was made', async () => {
  await s.waitForPath('/signin');
  await s.waitForElement('.auth-card h1', 'Sign In');
  await s.waitFor('the focus on the first field', async () => (await focused()) === 'input[Username] ');
  await s.clickButton('Sign Up');
  await s.waitForPath('/signup');
  await s.waitForElement('.auth-card h1', 'Sign Up');
  await s.waitFor('the focus on the first field', async () => (await focused()) === 'input[Username] ');
  await expectAccessible('sign-up');

  // From the last field, Tab reaches the primary button first, then Cancel.
  await s.execute('document.querySelector(\'input[placeholder="Last Name"]\').focus(); return null');
  await press(TAB);
  assert.equal(await focused(), 'button Sign Up');
  await press(TAB);
  assert.equal(await focused(), 'button Cancel');
  assert.deepEqual(await s.execute(`return [...document.querySelectorAll('.auth-card button')]
    .map((b) => b.textContent + ':' + b.type + ':' + getComputedStyle(b).backgroundImage.startsWith('linear-gradient'))`),
  ['Sign Up:submit:true', 'Cancel:button:false']);

  await s.typeInto('input[placeholder="Username"]', 'grace');
  await s.typeInto('input[placeholder="Password"]', 'a long passphrase');
  await s.typeInto('input[placeholder="First Name"]', 'Grace');
  await (await s.typeInto('input[placeholder="Last Name"]', 'Hopper')).type(ENTER);

  await s.waitForPath('/signin');
  const status = await s.waitForElement('.auth-card [role="status"]', 'Account created.');
  assert.equal(await status.text(), 'Account created. Sign in to start.');
  assert.equal(await (await s.find('input[placeholder="Username"]')).property('value'), 'grace');
  await s.waitFor('the focus on the password', async () => (await focused()) === 'input[Password] ');
  assert.equal(await (await s.find('.auth-card [role="alert"]')).text(), '');
  assert.ok(services.users.has('grace'));
  await expectAccessible('sign-in after sign-up');

  await (await s.find('input[placeholder="Password"]')).type(`a long passphrase${ENTER}`);
  await s.waitForPath('/main');
  await s.waitForElement('.main-container h1', 'Welcome to Quorvix, Grace');
});

test('the learn screen suggests the topic known least and starts on it', async () => {
  await s.clickButton('Learn');
  await s.waitForPath('/learn');
  const suggestion = await s.waitForElement('.learn-container .suggestion');
  assert.equal(await suggestion.text(), 'Suggested next: Fractions (62 % so far)');
  assert.equal(await (await s.find('.learn-container .suggestion strong')).text(), 'Fractions');
  assert.equal(await (await s.find('#topic-select')).property('value'), 'Fractions');
  assert.equal((await s.findAll('#topic-select option')).length, TOPICS.length);
  assert.ok(await s.execute('return document.documentElement.scrollHeight <= window.innerHeight'), 'the learn screen scrolls');
  await expectAccessible('learn with a suggestion');
  await picture('learn');

  await s.clickButton('Start Assessment');
  await s.waitForElement('.assessment-container p', 'Question 1 of 5');
  assert.equal(await (await s.find('.assessment-container h1')).text(), 'Assessment: Fractions');
  await (await s.waitForElement('#answer-input')).type('11/12');
  await picture('assessment');
  await s.clickButton('Cancel');
  await s.waitForPath('/learn');
});

test('the progress chart names its axis, marks mastery, tells same-day points apart and fits the window', async () => {
  await s.clickButton('Home');
  await s.waitForPath('/main');
  await s.clickButton('Progress');
  await s.waitForPath('/progress');
  await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 5);

  const labels = await s.execute('return [...document.querySelectorAll(".chart-wrapper .recharts-label")].map((t) => t.textContent)');
  assert.ok(labels.includes('Mastered'), JSON.stringify(labels));
  assert.ok(labels.includes('Chance the skill is known'), JSON.stringify(labels));
  const left = await s.execute('return [...document.querySelectorAll("text.recharts-cartesian-axis-tick-value[orientation=left]")].map((t) => t.textContent)');
  assert.deepEqual(left, ['0 %', '25 %', '50 %', '75 %', '100 %']);
  // The mastery line lies at 95 %: a twentieth of the way down from 100 % to 0 %.
  const at = await s.execute(`const y = (el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; };
    const tick = (text) => [...document.querySelectorAll('text.recharts-cartesian-axis-tick-value[orientation=left]')].find((t) => t.textContent === text);
    return { line: y(document.querySelector('.mastery-line line')), top: y(tick('100 %')), bottom: y(tick('0 %')) }`);
  assert.ok(Math.abs(at.line - (at.top + (at.bottom - at.top) * 0.05)) < 2, JSON.stringify(at));

  // The last two points fall on one day: their labels carry the time, those of other days only the date.
  const bottom = await s.execute('return [...document.querySelectorAll("text.recharts-cartesian-axis-tick-value[orientation=bottom]")].map((t) => t.textContent)');
  const withTime = bottom.filter((t) => /\d:\d\d/.test(t));
  assert.ok(withTime.length >= 1, JSON.stringify(bottom));
  assert.ok(bottom.some((t) => !/\d:\d\d/.test(t)), JSON.stringify(bottom));

  // The whole screen, Home included, fits the application's window without scrolling.
  const fit = await s.execute(`const home = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Home');
    const e = document.documentElement;
    return { width: innerWidth, height: innerHeight, scrollWidth: e.scrollWidth, scrollHeight: e.scrollHeight,
      homeBottom: home.getBoundingClientRect().bottom }`);
  assert.deepEqual([fit.width, fit.height], [800, 600], JSON.stringify(fit));
  assert.ok(fit.scrollHeight <= fit.height && fit.scrollWidth <= fit.width && fit.homeBottom <= fit.height, JSON.stringify(fit));

  // Every tick label lies inside the window.
  const outside = await s.execute(`return [...document.querySelectorAll('text.recharts-cartesian-axis-tick-value')]
    .map((t) => t.getBoundingClientRect()).filter((r) => r.left < 0 || r.right > innerWidth).length`);
  assert.equal(outside, 0);
  await expectAccessible('progress with the mastery line');
  await picture('progress');

  // From the select, Tab goes straight to Home: the chart is no Tab stop of its own.
  await s.execute('document.querySelector(".skill-dropdown").focus(); return null');
  await press(TAB);
  assert.equal(await focused(), 'button Home');
});

test('a saved sign-in that cannot be checked at start leads to sign-in with the unreachable sentence', async () => {
  // A stopped service: its port refuses connections.
  const gone = await startFakeServices();
  await gone.close();
  const dataHome = mkdtempSync(path.join(os.tmpdir(), 'quorvix-e2e-saved-'));
  mkdirSync(path.join(dataHome, 'com.Quorvix.app'), { recursive: true });
  writeFileSync(path.join(dataHome, 'com.Quorvix.app', 'refresh.txt'), 'refresh-ada-1', { mode: 0o600 });
  const offline = await launch({ name: 'unreachable', env: { ...gone.env, XDG_DATA_HOME: dataHome } });
  try {
    const o = offline.session;
    await o.waitForPath('/signin');
    const alert = await o.waitForElement('.auth-card [role="alert"]', 'Cannot reach');
    assert.equal(await alert.text(), UNREACHABLE);
    assert.equal(await (await o.find('.auth-card [role="status"]')).text(), '');
    // The saved sign-in is kept for when the service is back.
    assert.ok(existsSync(path.join(dataHome, 'com.Quorvix.app', 'refresh.txt')));
    const found = await audit(o);
    assert.deepEqual(found, [], `axe on sign-in with the unreachable sentence:\n${JSON.stringify(found, null, 2)}`);
  } finally {
    await offline.close();
    rmSync(dataHome, { recursive: true, force: true });
  }
});
