// What a student sees and can rely on in the real web view: failures shown on screen, the score kept when the service
// goes away, no browser menu or key that reloads the page, and every screen checked with axe-core.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakes } from './lib/app-with-fakes.mjs';
import { QUESTIONS } from './lib/fake-services.mjs';
import { launchPlain, signIn } from './lib/harness.mjs';
import { audit } from './lib/axe.mjs';

// The only accepted violations: contrasts that come from the screens' own fixed colours.
const FIXED_COLOURS = [
  // White on #ff6b6b (2.8:1): the main menu's Sign Out button.
  { rule: 'color-contrast', element: '.main-container > .mainmenu > button' },
  // #ff4c4c on white (3.3:1): the assessment screen's error text.
  { rule: 'color-contrast', element: '.assessment-container .error' },
];

let services;
let app;
let s;

before(async () => {
  ({ services, app, session: s } = await launchWithFakes('screens', {
    prepare: (fakes) => {
      fakes.users.set('ada', { first_name: 'Ada', last_name: 'Lovelace', username: 'ada', password: 'right pw' });
      fakes.history.set('Arithmetic', [
        { skill_name: 'Arithmetic', progression: 0.25, recorded_at: '2026-11-02T09:00:00Z' },
        { skill_name: 'Arithmetic', progression: 0.6, recorded_at: '2026-11-09T09:00:00Z' },
      ]);
    },
  }));
});

after(async () => {
  await app?.close();
});

const seen = new Map();

async function expectAccessible(screen) {
  const found = await audit(s, FIXED_COLOURS);
  seen.set(screen, found);
  const unexpected = found.filter((v) => !v.allowed);
  assert.deepEqual(unexpected, [], `axe on ${screen}:\n${JSON.stringify(found, null, 2)}`);
}

const focused = () => s.execute(`const el = document.activeElement;
  return el ? el.tagName.toLowerCase() + (el.getAttribute('placeholder') ? '[' + el.getAttribute('placeholder') + ']' : '') + ' ' + el.textContent : null`);

const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
const chord = (modifiers, value) => [
  ...modifiers.map((m) => ({ type: 'keyDown', value: m })),
  ...key(value),
  ...modifiers.reverse().map((m) => ({ type: 'keyUp', value: m })),
];
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const ALT = '\uE00A';

async function answerAll(answers, { beforeLast } = {}) {
  for (let i = 0; i < answers.length; i += 1) {
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of ${answers.length}`);
    if (i === answers.length - 1 && beforeLast) await beforeLast();
    await (await s.waitForElement('#answer-input')).type(answers[i]);
    await s.clickButton(i === answers.length - 1 ? 'Finish' : 'Next');
  }
}

test('a wrong password is shown under the sign-in form; sign-in and sign-up pass axe', async () => {
  await s.waitForPath('/signin');
  await s.waitForElement('.auth-card h1', 'Sign In');
  assert.equal(await focused(), 'input[Username] ');
  await expectAccessible('sign-in');

  await s.typeInto('input[placeholder="Username"]', 'ada');
  await s.typeInto('input[placeholder="Password"]', 'wrong');
  await s.clickButton('Sign In');
  const alert = await s.waitForElement('.auth-card [role="alert"]', 'Wrong user name or password.');
  assert.equal(await alert.text(), 'Wrong user name or password.');
  assert.equal(new URL(await s.url()).pathname, '/signin');
  await app.screenshot('signin-wrong-password');
  await expectAccessible('sign-in with its alert');

  await s.clickButton('Sign Up');
  await s.waitForPath('/signup');
  await s.waitForElement('.auth-card h1', 'Sign Up');
  await expectAccessible('sign-up');
  await s.clickButton('Cancel');
  await s.waitForPath('/signin');
});

test('right-click offers nothing on the page and only editing entries in a field', async () => {
  // Where the heading and the user-name field are, read from the driven window of the same size.
  await s.waitForPath('/signin');
  const spots = await s.execute(`const centre = (css) => { const r = document.querySelector(css).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
    return { heading: centre('.auth-card h1'), field: centre('input[placeholder="Username"]') };`);
  const plain = await launchPlain({ name: 'context-menu', env: services.env });
  const menus = () => plain.contextMenus();
  try {
    // Clicked until the page is drawn: the field's menu is the one that is editable.
    const field = await s.waitFor('the menu of the user-name field', async () => {
      plain.click(spots.field.x, spots.field.y, 3);
      await new Promise((r) => setTimeout(r, 300));
      plain.xdotool('key', 'Escape');
      return menus().find((menu) => menu.editable);
    }, 30000);
    assert.ok(field.shown.length > 0, JSON.stringify(field));
    assert.ok(field.shown.every((item) => ['Cut', 'Copy', 'Paste', 'Select All'].includes(item)), JSON.stringify(field));
    assert.ok(field.shown.includes('Paste'), JSON.stringify(field));

    const before = menus().length;
    plain.click(spots.heading.x, spots.heading.y, 3);
    const page = await s.waitFor('the menu of the heading', async () => menus()[before]);
    assert.equal(page.editable, false);
    assert.ok(page.offered.includes('Reload'), `WebKit offered ${JSON.stringify(page.offered)}`);
    assert.deepEqual(page.shown, []);
  } finally {
    await plain.close();
  }
});

test('signed in, every screen passes axe and no key reloads the page or moves through its history', async () => {
  await signIn(s, 'ada', 'right pw');
  await s.waitForElement('.main-container h1', 'Welcome');
  assert.equal(await focused(), 'h1 Welcome to Quorvix, Ada');
  await expectAccessible('main menu');

  await s.clickButton('Settings');
  await s.waitForElement('.settings-container h1', 'Settings');
  await expectAccessible('settings');
  await s.clickButton('Back to Main Menu');

  await s.clickButton('Progress');
  await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 2);
  const summary = await s.execute('return document.getElementById("chart-summary").textContent');
  assert.match(summary, /^Progression of Arithmetic: 2 points, latest 0\.600 on .+\.$/);
  await expectAccessible('progress');

  // The start screen waits on the status check while the service holds its answer.
  const release = services.hold();
  await s.clickButton('Home');
  await s.waitForPath('/');
  await expectAccessible('start');
  release();
  await s.waitForPath('/main');

  await s.clickButton('Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length === 2);
  await expectAccessible('learn');
  await s.clickButton('Start Assessment');
  await s.waitForElement('.assessment-container p', 'Question 1 of 5');
  await expectAccessible('assessment question');

  for (const answer of ['5', '42']) {
    await (await s.waitForElement('#answer-input')).type(answer);
    await s.clickButton('Next');
  }
  await s.waitForElement('.assessment-container p', 'Question 3 of 5');
  // WebDriver's keys are handed to the page directly, past the window's key handler (whose choice of keys the shell's
  // unit test covers): this shows that neither WebKit nor the page reloads or moves through the history on them.
  await s.execute('window.__sameDocument = true; return null');
  await s.perform([{
    type: 'key',
    id: 'keyboard',
    actions: [...key('\uE035'), ...chord([CONTROL], 'r'), ...chord([CONTROL, SHIFT], 'r'), ...chord([ALT], '\uE012'),
      ...chord([ALT], '\uE014')],
  }]);
  await s.execute('document.activeElement.blur(); return null');
  await s.perform([{ type: 'key', id: 'keyboard', actions: key('\uE003') }]);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await s.execute('return window.__sameDocument === true'), true);
  assert.equal(new URL(await s.url()).pathname, '/assessment');
  await s.waitForElement('.assessment-container p', 'Question 3 of 5');

  for (const answer of ['6', '3/4', '-3']) {
    await (await s.waitForElement('#answer-input')).type(answer);
    await s.clickButton(answer === '-3' ? 'Finish' : 'Next');
  }
  await s.waitForElement('.assessment-container p', 'Score:');
  await s.waitFor('saving to end', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
  assert.equal(await focused(), 'h1 Assessment Complete');
  await expectAccessible('assessment complete');
});

test('the service stopped before Finish keeps the score and the answers, and the results on this computer', async () => {
  await s.clickButton('Back to Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length === 2);
  await s.clickButton('Start Assessment');
  await answerAll(QUESTIONS.map((q, i) => (i === 1 ? 'not this' : q.answer)), { beforeLast: () => services.close() });

  const note = await s.waitForElement('.assessment-container .error[role="alert"]');
  assert.equal(await note.text(), 'Your results are saved on this computer and will be sent when Quorvix can reach its service.');
  // The technical text is there, folded away under "Details".
  assert.match(await s.execute(`return document.querySelector('.assessment-container .failure-details').textContent`),
    /^DetailsFailed to update knowledge: /);
  assert.equal(await (await s.find('.assessment-container h1')).text(), 'Assessment Complete');
  assert.equal(await (await s.waitForElement('.assessment-container p', 'Score:')).text(), 'Score: 4 / 5');
  assert.equal((await s.findAll('.result-item')).length, 5);
  assert.equal(await s.execute(`const failure = document.querySelector('.assessment-container .failure');
    return failure.nextElementSibling.textContent + ' ' + failure.nextElementSibling.nextElementSibling.textContent`),
  'Try again Back to Learn');
  await app.screenshot('assessment-results-kept');
  await expectAccessible('assessment complete with the results kept');
});
