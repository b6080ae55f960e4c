// The tutor in the real web view against fake services that send answer keys, hints and worked solutions: answers in
// other exact forms are scored right with a note, a not-lowest-terms answer is wrong with its note, "Show hint" shows
// the hint and that answer is reported as not correct, and the completion view explains every wrong item.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithFakes } from './lib/app-with-fakes.mjs';
import { signIn } from './lib/harness.mjs';
import { audit } from './lib/axe.mjs';

const TUTORED = [
  {
    question: 'What is 1/2 + 1/16? Give your answer as a fraction in lowest terms.',
    answer: '9/16',
    hint: 'Write 1/2 in <i>sixteenths</i> first.',
    solution: ['1/2 = 8/16.', '8/16 + 1/16 = 9/16.'],
    key: { kind: 'fraction', value: '9/16', lowest_terms: true },
  },
  {
    question: 'Simplify the ratio 8:14. Give your answer as a:b in lowest terms, like 2:3.',
    answer: '4:7',
    hint: 'Both numbers are even.',
    solution: ['Divide both parts by 2.', 'The ratio is <b>4:7</b>.'],
    key: { kind: 'ratio', value: '4:7', lowest_terms: true },
  },
  {
    question: 'A school has 850 pupils and 30% of them walk. How many pupils walk? Give your answer as a whole number.',
    answer: '255',
    hint: 'Find 10% of 850 first.',
    solution: ['10% of 850 is 85.', '30% is 3 × 85 = 255.'],
    key: { kind: 'integer', value: '255', units: ['pupil', 'pupils'] },
  },
  {
    question: 'What is 10% of $130? Give your answer in dollars with two decimals, like 12.50.',
    answer: '13.00',
    hint: 'Divide by 10.',
    solution: ['130 ÷ 10 = 13.', 'The answer is 13.00.'],
    key: { kind: 'money', value: '13.00' },
  },
  // A question as a service without keys sends it: judged as typed.
  { question: 'What is 3 × 4?', answer: '12' },
];

// The contrasts that come from the screens' own fixed colours (as in screens.test.mjs).
const FIXED_COLOURS = [{ rule: 'color-contrast', element: '.assessment-container .error' }];

let services;
let app;
let s;

before(async () => {
  ({ services, app, session: s } = await launchWithFakes('tutor', {
    fakes: { questions: TUTORED },
    prepare: (fakes) => fakes.users.set('ada', { first_name: 'Ada', last_name: 'Lovelace', username: 'ada', password: 'pw' }),
  }));
  await signIn(s, 'ada', 'pw');
});

after(async () => {
  await app?.close();
});

async function expectAccessible(where) {
  const found = await audit(s, FIXED_COLOURS);
  assert.deepEqual(found.filter((v) => !v.allowed), [], `axe on ${where}:\n${JSON.stringify(found, null, 2)}`);
}

const texts = (css) => s.execute(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent)`);

test('other exact forms count, a hint costs the report, wrong items get the worked solution', async () => {
  await s.clickButton('Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length === 2);
  await s.clickButton('Start Assessment');
  await s.waitForPath('/assessment');

  const typed = ['0.5625', '8 : 14', '255 pupils', '$13', '12.0'];
  for (let i = 0; i < typed.length; i += 1) {
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
    const hasHint = TUTORED[i].hint !== undefined;
    assert.equal((await s.findAll('.question-card .hint-button')).length, hasHint ? 1 : 0, `question ${i + 1}`);
    if (i === 2) {
      await s.clickButton('Show hint');
      const hint = await s.waitForElement('.question-card .hint', 'Find 10% of 850 first.');
      assert.equal(await hint.text(), 'Hint: Find 10% of 850 first.');
      assert.equal(await s.execute('return document.activeElement && document.activeElement.id'), 'answer-input');
      assert.equal(await s.execute('return document.querySelector(".question-card .hint").previousElementSibling.textContent'),
        TUTORED[2].question);
      await expectAccessible('a question with its hint shown');
      await app.screenshot('tutor-hint');
    }
    await (await s.waitForElement('#answer-input')).type(typed[i]);
    await s.clickButton(i === 4 ? 'Finish' : 'Next');
  }

  assert.equal(await (await s.waitForElement('.assessment-container p', 'Score:')).text(), 'Score: 3 / 5');
  await s.waitFor('saving to end', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
  const classes = await s.execute('return [...document.querySelectorAll(".result-item")].map((e) => e.className)');
  assert.deepEqual(classes, ['correct', 'incorrect', 'correct', 'correct', 'incorrect'].map((c) => `result-item ${c}`));
  const notes = await s.execute(`return [...document.querySelectorAll(".result-item")]
    .map((item) => [...item.querySelectorAll(".result-note")].map((p) => p.textContent))`);
  assert.deepEqual(notes, [
    ['Right. Written as asked: 9/16'],
    ['Right value, but not in lowest terms'],
    ['Answered with a hint.'],
    ['Right. Written as asked: 13.00'],
    [],
  ]);
  // "How to solve it" after "Correct answer: …" for the wrong items only; the last has no solution to show.
  const solutions = await s.execute(`return [...document.querySelectorAll(".result-item")].map((item) => {
    const heading = [...item.querySelectorAll("h2")].find((h) => h.textContent === "How to solve it");
    if (!heading) return null;
    return { after: heading.parentElement.previousElementSibling.textContent,
             steps: [...heading.parentElement.querySelectorAll("ol > li")].map((li) => li.textContent) };
  })`);
  assert.deepEqual(solutions, [
    null,
    { after: 'Correct answer: 4:7', steps: ['Divide both parts by 2.', 'The ratio is 4:7.'] },
    null,
    null,
    null,
  ]);
  assert.deepEqual((await texts('.result-item.incorrect > p')).filter((t) => t.startsWith('Correct answer:')),
    ['Correct answer: 4:7', 'Correct answer: 12']);
  await expectAccessible('the completion view with notes and a solution');
  await app.screenshot('tutor-complete');

  // Knowledge tracing hears the hinted answer as not correct; the score above still counts it.
  const reported = services.requests.filter((r) => r.method === 'PATCH' && r.path.startsWith('/students/skills/Arithmetic/'));
  assert.deepEqual(reported.map((r) => JSON.parse(r.body).correct), [true, false, false, true, false]);
});
