// The whole journey of a new student against real services: sign up, sign in, take an assessment, have it graded and
// see the progression charted. Shared by every test that runs it against the local services' server.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { signIn, signUp } from './harness.mjs';

// Makes the reviewer account, which shows each expected answer, the only way there is: with the server's own flag on
// its data directory. The API refuses that name.
export function addReviewer(serverBinary, dataDir, password) {
  const made = spawnSync(serverBinary, ['--add-reviewer', 'tamsel', '--data-dir', dataDir], {
    input: `${password}\n`,
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
}

// `reviewer` makes the reviewer account on the server the app talks to (see addReviewer).
export async function newStudentJourney(app, screenshot, reviewer) {
  const s = app.session;
  await s.waitForPath('/signin');
  await signUp(s, { username: 'ada', password: 'another passphrase', firstName: 'Ada', lastName: 'Byron' });
  // The reviewer sees each expected answer, so the test can answer three of five correctly.
  reviewer('a long passphrase');
  await signIn(s, 'tamsel', 'a long passphrase');
  assert.equal(await (await s.waitForElement('.main-container h1', 'Welcome')).text(), 'Welcome to Quorvix, Reviewer');

  await s.clickButton('Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length >= 8);
  const topic = await (await s.find('#topic-select')).property('value');
  await s.clickButton('Start Assessment');
  await s.waitForPath('/assessment');

  for (let i = 0; i < 5; i += 1) {
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
    const expected = await s.execute('return document.querySelector(".question-card details p").textContent');
    await (await s.waitForElement('#answer-input')).type(i < 3 ? expected : `${expected}0 not this`);
    await s.clickButton(i === 4 ? 'Finish' : 'Next');
  }
  assert.equal(await (await s.waitForElement('.assessment-container p', 'Score:')).text(), 'Score: 3 / 5');
  await s.waitFor('grading to finish', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
  assert.equal(await s.execute('return document.querySelector(".error") && document.querySelector(".error").textContent'), null);

  await s.clickButton('Home');
  await s.waitForPath('/main');
  await s.clickButton('Progress');
  await s.waitForPath('/progress');
  const dropdown = await s.waitForElement('.skill-dropdown');
  assert.equal(await dropdown.property('value'), topic);
  await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 1);
  if (screenshot) await app.screenshot(screenshot);
}
