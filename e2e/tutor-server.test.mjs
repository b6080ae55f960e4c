// The tutor against the local services' server, nothing faked: a Fractions set answered in other exact forms is
// scored right, a not-lowest-terms answer is wrong with its note, "Show hint" shows the server's hint and that
// answer reaches knowledge tracing as not correct, and the wrong items show "How to solve it".

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, signIn } from './lib/harness.mjs';
import { addReviewer } from './lib/journeys.mjs';
import { serverBinary, startServer } from './lib/server.mjs';

let server;
let app;

before(async () => {
  server = await startServer();
  app = await launch({ name: 'tutor-server', env: server.env });
});

after(async () => {
  await app?.close();
  await server?.close();
});

const gcd = (a, b) => (b === 0n ? a : gcd(b, a % b));

// Another exact form of the lowest-terms fraction n/d, and the note the result item then carries.
function otherForm(n, d) {
  const note = `Right. Written as asked: ${n}/${d}`;
  if (n > d) return { typed: `${n / d} ${n % d}/${d}`, note };
  // A proper fraction whose denominator divides a power of ten has a finite decimal form.
  for (let places = 1, ten = 10n; places <= 6; places += 1, ten *= 10n) {
    if (ten % d === 0n) return { typed: `0.${((n * ten) / d).toString().padStart(places, '0')}`, note };
  }
  return { typed: ` ${n} / ${d} `, note: null };
}

// Bayesian knowledge tracing as the server documents it (server/bkt.hpp), to tell which verdicts it was given.
function traced(verdicts) {
  const [prior, learn, slip, guess, forget] = [0.3, 0.1, 0.1, 0.2, 0.02];
  let known = prior;
  for (const correct of verdicts) {
    const posterior = correct
      ? (known * (1 - slip)) / (known * (1 - slip) + (1 - known) * guess)
      : (known * slip) / (known * slip + (1 - known) * (1 - guess));
    known = posterior * (1 - forget) + (1 - posterior) * learn;
  }
  return known;
}

test('a Fractions set: other forms right, higher terms wrong with the note, a hint reported, solutions shown', async () => {
  const s = app.session;
  await s.waitForPath('/signin');
  addReviewer(serverBinary, server.dataDir, 'a long passphrase');
  await signIn(s, 'tamsel', 'a long passphrase');
  await s.clickButton('Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length >= 8);
  await s.execute(`const el = document.querySelector('#topic-select');
    el.value = 'Fractions';
    el.dispatchEvent(new Event('change', { bubbles: true })); return null`);
  await s.waitFor('Fractions', async () => (await (await s.find('#topic-select')).property('value')) === 'Fractions');
  await s.clickButton('Start Assessment');
  await s.waitForPath('/assessment');

  const expectedNotes = [];
  for (let i = 0; i < 5; i += 1) {
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
    const answer = await s.execute('return document.querySelector(".question-card details p").textContent');
    const [n, d] = answer.split('/').map(BigInt);
    assert.equal(gcd(n, d), 1n, `the server's answer ${answer} is in lowest terms`);
    assert.equal((await s.findAll('.question-card .hint-button')).length, 1, 'every question has a hint');
    let typed;
    if (i === 0 || i === 3) {
      const other = otherForm(n, d);
      typed = other.typed;
      expectedNotes.push(other.note ? [other.note] : []);
    } else if (i === 1) {
      typed = `${3n * n}/${3n * d}`;
      expectedNotes.push(['Right value, but not in lowest terms']);
    } else if (i === 2) {
      await s.clickButton('Show hint');
      const hint = await s.waitForElement('.question-card .hint');
      const text = await hint.text();
      assert.match(text, /^Hint: \S/);
      assert.ok(!new RegExp(`(^|[^\\d/])${n}/${d}($|[^\\d/])`).test(text), `the hint "${text}" gives ${answer} away`);
      typed = answer;
      expectedNotes.push(['Answered with a hint.']);
    } else {
      typed = `${n + d}/${d}`;
      expectedNotes.push([]);
    }
    await (await s.waitForElement('#answer-input')).type(typed);
    await s.clickButton(i === 4 ? 'Finish' : 'Next');
  }

  assert.equal(await (await s.waitForElement('.assessment-container p', 'Score:')).text(), 'Score: 3 / 5');
  await s.waitFor('grading to finish', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
  assert.equal(await s.execute('return document.querySelector(".error") && document.querySelector(".error").textContent'), null);
  const items = await s.execute(`return [...document.querySelectorAll(".result-item")].map((item) => ({
    correct: item.classList.contains("correct"),
    notes: [...item.querySelectorAll(".result-note")].map((p) => p.textContent),
    solution: [...item.querySelectorAll("h2")].some((h) => h.textContent === "How to solve it")
      ? [...item.querySelectorAll(".solution ol > li")].map((li) => li.textContent) : null,
  }))`);
  assert.deepEqual(items.map((item) => item.correct), [true, false, true, true, false]);
  assert.deepEqual(items.map((item) => item.notes), expectedNotes);
  assert.deepEqual(items.map((item) => item.solution !== null), [false, true, false, false, true]);
  for (const item of items.filter((it) => it.solution)) assert.ok(item.solution.length >= 1 && item.solution.every((step) => step.trim()));
  await app.screenshot('tutor-server-complete');

  // The hinted answer went to knowledge tracing as not correct: the logged progression is the one those verdicts give.
  const dir = (await s.invoke('plugin:path|resolve_directory', { directory: 14 })).value;
  const history = await s.invoke('handle_fetch_skill_history', { app_data_dir: dir, skill_name: 'Fractions' });
  assert.equal(history.ok, true, JSON.stringify(history));
  const logged = history.value.at(-1).progression;
  const reported = traced([true, false, false, true, false]);
  assert.ok(Math.abs(logged - reported) < 1e-9, `logged ${logged}, expected ${reported}`);
  assert.ok(Math.abs(logged - traced([true, false, true, true, false])) > 1e-3);
});
