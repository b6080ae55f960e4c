// Results are never lost: the server is killed before Finish, so the grading cannot reach it; the completion view says
// the results are kept on this computer, and once a server runs again on the same data, "Try again" sends them, the
// service counts them once, and the progress chart shows them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, signIn } from './lib/harness.mjs';
import { addReviewer } from './lib/journeys.mjs';
import { serverBinary, startServer } from './lib/server.mjs';

const KEPT = 'Your results are saved on this computer and will be sent when Quorvix can reach its service.';

let server;
let app;

before(async () => {
  server = await startServer();
  app = await launch({ name: 'outbox', env: server.env });
});

after(async () => {
  await app?.close();
  await server?.close();
});

// The knowledge-tracing model of quorvix-server (server/README.md), for the value a single grading leads to.
function bkt(p, correct) {
  const [slip, guess, learn, forget] = [0.1, 0.2, 0.1, 0.02];
  const post = correct ? (p * (1 - slip)) / (p * (1 - slip) + (1 - p) * guess) : (p * slip) / (p * slip + (1 - p) * (1 - guess));
  return post * (1 - forget) + (1 - post) * learn;
}

test('the server killed before Finish: the results are kept, arrive once after a restart, and are charted', async () => {
  const s = app.session;
  await s.waitForPath('/signin');
  // The reviewer sees each expected answer, so the test knows which answers are right.
  addReviewer(serverBinary, server.dataDir, 'a long passphrase');
  await signIn(s, 'tamsel', 'a long passphrase');
  await s.waitForElement('.main-container h1', 'Welcome');
  await s.clickButton('Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length >= 8);
  const topic = await (await s.find('#topic-select')).property('value');
  await s.clickButton('Start Assessment');

  const verdicts = [true, false, true, true, false];
  for (let i = 0; i < 5; i += 1) {
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
    const expected = await s.execute('return document.querySelector(".question-card details p").textContent');
    await (await s.waitForElement('#answer-input')).type(verdicts[i] ? expected : `${expected}0 not this`);
    if (i === 4) await server.kill();
    await s.clickButton(i === 4 ? 'Finish' : 'Next');
  }
  const note = await s.waitForElement('.assessment-container .error[role="alert"]');
  assert.equal(await note.text(), KEPT);
  assert.equal(await (await s.waitForElement('.assessment-container p', 'Score:')).text(), 'Score: 3 / 5');
  const details = await s.execute("return document.querySelector('.assessment-container .failure-details').textContent");
  assert.match(details, /^DetailsFailed to update knowledge: /);

  server = await startServer(server);
  await s.clickButton('Try again');
  await s.waitFor('the results to be sent', async () =>
    s.execute("return !document.querySelector('.assessment-container .error') && !document.body.innerText.includes('Saving results')"));
  assert.equal(await s.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Try again')"), false);

  await s.clickButton('Home');
  await s.waitForPath('/main');
  await s.clickButton('Progress');
  await s.waitForPath('/progress');
  assert.equal(await (await s.waitForElement('.skill-dropdown')).property('value'), topic);
  await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 1);
  // One log entry, at the value of these five answers counted once each.
  const value = verdicts.reduce(bkt, 0.3).toFixed(3);
  assert.match(await s.execute("return document.getElementById('chart-summary').textContent"),
    new RegExp(`^Progression of ${topic}: 1 point, latest ${value.replace('.', '\\.')} on `));
  await app.screenshot('outbox-results-charted');
});
