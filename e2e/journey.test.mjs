// The student's whole journey in the real web view against fake services over TLS: sign in, take an assessment,
// see the score, and chart the progression.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakes } from './lib/app-with-fakes.mjs';
import { QUESTIONS } from './lib/fake-services.mjs';
import { signIn } from './lib/harness.mjs';

let services;
let app;
let s;

before(async () => {
  ({ services, app, session: s } = await launchWithFakes('journey', {
    prepare: (fakes) => fakes.users.set('sam', { first_name: 'Sam', last_name: 'Student', username: 'sam', password: 'pw' }),
  }));
  await signIn(s, 'sam', 'pw');
});

after(async () => {
  await app?.close();
});

test('an assessment of five questions with three right shows the score and reports every answer', async () => {
  await s.clickButton('Learn');
  await s.waitForPath('/learn');
  const select = await s.waitForElement('#topic-select');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length === 2);
  await app.screenshot('learn');
  await s.execute(`const el = document.querySelector('#topic-select');
    el.value = 'Linear Equations';
    el.dispatchEvent(new Event('change', { bubbles: true })); return null`);
  await s.waitFor('the selection', async () => (await select.property('value')) === 'Linear Equations');
  await s.clickButton('Start Assessment');
  await s.waitForPath('/assessment');

  const typed = ['5', ' 42 ', 'wrong', '3/4', 'nope'];
  for (let i = 0; i < typed.length; i += 1) {
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
    const input = await s.waitForElement('#answer-input');
    if (i === 0) {
      assert.equal(await s.execute('return document.activeElement && document.activeElement.id'), 'answer-input');
      await app.screenshot('assessment-question');
    }
    await input.type(typed[i]);
    await s.clickButton(i === 4 ? 'Finish' : 'Next');
  }
  const score = await s.waitForElement('.assessment-container p', 'Score:');
  assert.equal(await score.text(), 'Score: 3 / 5');
  await s.waitFor('saving to end', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
  const wrong = await s.findAll('.result-item.incorrect');
  assert.equal(wrong.length, 2);
  assert.match(await wrong[0].text(), new RegExp(`Correct answer: ${QUESTIONS[2].answer}`));
  assert.match(await wrong[1].text(), new RegExp(`Correct answer: ${QUESTIONS[4].answer}`));
  assert.equal((await s.findAll('.result-item.correct')).length, 3);
  await app.screenshot('assessment-complete');

  const reported = services.requests.filter((r) => r.path.startsWith('/students/skills/Linear%20Equations/'));
  assert.deepEqual(
    reported.map((r) => [r.method, r.path, r.body]),
    [true, true, false, true, false]
      .map((correct) => ['PATCH', '/students/skills/Linear%20Equations/performance', JSON.stringify({ correct })])
      .concat([['POST', '/students/skills/Linear%20Equations/log', '']]),
  );
  assert.ok(reported.every((r) => r.headers.authorization?.startsWith('Bearer ')));
});

test('the progress screen charts one point per history entry', async () => {
  // A second entry, so the chart has a line.
  services.history.get('Linear Equations').unshift({ skill_name: 'Linear Equations', progression: 0.2, recorded_at: '2026-11-20T09:00:00Z' });
  await s.clickButton('Home');
  await s.waitForPath('/main');
  await s.clickButton('Progress');
  await s.waitForPath('/progress');
  await s.waitForElement('.skill-dropdown');
  await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 2);
  await new Promise((r) => setTimeout(r, 1600)); // let the line's drawing animation finish for the screenshot
  await app.screenshot('progress');
});
