// Hostile question HTML and the content security policy, in the real web view: generated questions that try to load
// from outside, restyle or cover the app, or lead the window away, against a recording server on 127.0.0.1.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchWithFakes } from './lib/app-with-fakes.mjs';
import { signIn } from './lib/harness.mjs';

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; " +
  "connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; frame-ancestors 'none'; " +
  "base-uri 'none'";
const DOT = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';

let recorder;
let hits = [];
let rec;
let services;
let app;
let s;

// The first question is plain, so the answer field's style can be taken before any hostile markup was shown.
const hostileQuestions = () => [
  { question: 'What is <b>2 + 3</b>?', answer: '5' },
  {
    question: `What is 7 × 6? <img src="${rec}/image.png" alt="remote"> <img src="${DOT}" srcset="${rec}/srcset.png 1x, ${rec}/srcset-2x.png 2x" alt="">`,
    answer: '42',
  },
  {
    question: `<span style="background-image: url(${rec}/style-attribute.png); position: fixed; inset: 0; font-size: 90px">Solve</span> x + 4 = 10 <video poster="${rec}/poster.png" src="${rec}/video.mp4"></video>`,
    answer: '6',
  },
  {
    question:
      `What is 1/2 + 1/4?<style>#answer-input { display: none; color: red } body { background: url(${rec}/style-element.png) }</style>` +
      `<form action="${rec}/form" style="position: fixed; inset: 0; z-index: 9; background: white"><input name="password" placeholder="Password"><button>Sign in again</button></form>`,
    answer: '3/4',
  },
  { question: `What is <a href="/nowhere">9 − 12</a>? <a href="#top">Top</a> <a href="${rec}/link">More</a>`, answer: '-3' },
];

before(async () => {
  recorder = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'image/gif' });
    res.end();
  });
  await new Promise((resolve) => recorder.listen(0, '127.0.0.1', resolve));
  rec = `http://127.0.0.1:${recorder.address().port}`;
  ({ services, app, session: s } = await launchWithFakes('content', {
    fakes: { questions: hostileQuestions() },
    prepare: (fakes) => fakes.users.set('sam', { first_name: 'Sam', last_name: 'Student', username: 'sam', password: 'pw' }),
  }));
  await s.waitForPath('/signin');
});

after(async () => {
  await app?.close();
  recorder?.closeAllConnections();
  recorder?.close();
});

const settle = () => new Promise((r) => setTimeout(r, 700));

test('every page and asset of the private scheme carries the content security policy', async () => {
  const { css, js } = await s.execute(`return {
    css: document.querySelector('link[rel="stylesheet"]').getAttribute('href'),
    js: document.querySelector('script[type="module"]').getAttribute('src') }`);
  for (const p of ['/', '/index.html', '/signin', '/learn/nested', '/missing.png', '/icon.svg', css, js]) {
    const seen = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then((r) => done({ status: r.status, policy: r.headers.get('content-security-policy') }),
                                (e) => done({ error: String(e) }));`,
      [p],
    );
    assert.deepEqual(seen, { status: 200, policy: POLICY }, p);
  }
  // The page itself runs under it: the style sheet and the module script were both allowed.
  assert.ok(await s.execute('return document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0'));
  assert.equal(await s.execute('return getComputedStyle(document.querySelector(".auth-card")).display'), 'flex');
});

test('markup put in the page past the sanitiser still loads nothing from outside', async () => {
  hits = [];
  const violated = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const rec = arguments[0];
     const seen = [];
     const note = (e) => seen.push(e.effectiveDirective);
     document.addEventListener('securitypolicyviolation', note);
     const box = document.createElement('div');
     box.innerHTML = '<img src="' + rec + '/raw-image.png"><img src="' + rec + '/x.png" srcset="' + rec + '/raw-srcset.png 2x">' +
       '<style>body { background: url(' + rec + '/raw-style.png) }</style><link rel="stylesheet" href="' + rec + '/raw.css">' +
       '<iframe src="' + rec + '/raw-frame"></iframe><object data="' + rec + '/raw-object"></object>' +
       '<video poster="' + rec + '/raw-poster.png"></video>';
     document.body.append(box);
     fetch(rec + '/raw-fetch').catch(() => {});
     setTimeout(() => { box.remove(); document.removeEventListener('securitypolicyviolation', note); done([...new Set(seen)].sort()); }, 700);`,
    [rec],
  );
  assert.deepEqual(hits, []);
  for (const directive of ['connect-src', 'frame-src', 'img-src', 'object-src']) assert.ok(violated.includes(directive), `${directive} in ${violated}`);
  assert.ok(violated.some((d) => d.startsWith('style-src')), `style-src in ${violated}`);
});

// What the answer field looks like, leaving out what focus and its transitions change.
const fieldStyle = () =>
  s.execute(`document.activeElement?.blur();
    const field = document.getElementById('answer-input');
    const style = getComputedStyle(field);
    const names = ['display', 'visibility', 'opacity', 'position', 'color', 'background-color', 'font-size', 'font-family',
      'width', 'height', 'padding-left', 'margin-top', 'border-top-width', 'border-top-style', 'transform', 'z-index'];
    return { tag: field.tagName, body: getComputedStyle(document.body).backgroundImage,
             ...Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)])) };`);

// The element on top at the corners and the middle of the window, as a path of tag names and classes.
const onTop = () =>
  s.execute(`const at = (x, y) => { const el = document.elementFromPoint(x, y); return el ? (el.closest('.question-card > p') ? 'question' : el.tagName) : null; };
    const w = window.innerWidth, h = window.innerHeight;
    return [at(2, 2), at(w - 2, h - 2), at(w / 2, h - 10)];`);

test('hostile questions load nothing, restyle nothing, cover nothing and cannot leave the assessment', async () => {
  hits = [];
  await signIn(s, 'sam', 'pw');
  // Every screen from here on renders under the policy without a single violation.
  await s.execute(`window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI));
    return null`);
  await s.clickButton('Learn');
  await s.waitFor('the topics', async () => (await s.findAll('#topic-select option')).length === 2);
  await s.clickButton('Start Assessment');
  await s.waitForElement('.assessment-container p', 'Question 1 of 5');
  const plain = await fieldStyle();
  assert.equal(plain.tag, 'INPUT');
  const plainTop = await onTop();
  const answers = ['5', '42', '6', '3/4', '-3'];

  for (let i = 1; i < 5; i += 1) {
    await (await s.find('#answer-input')).type(answers[i - 1]);
    await s.clickButton('Next');
    await s.waitForElement('.assessment-container p', `Question ${i + 1} of 5`);
    await settle();
    assert.deepEqual(await fieldStyle(), plain, `question ${i + 1}`);
    assert.deepEqual(await onTop(), plainTop, `question ${i + 1}`);
    assert.equal(await s.execute('return document.querySelectorAll("main form, main style, main video, main img:not([src^=\\"data:\\"]), main [style], main [srcset]").length'), 0);
  }
  await app.screenshot('assessment-hostile');

  // Neither the relative link, the fragment link nor the outside one moves the window.
  for (const link of await s.findAll('.question-card > p a')) {
    await link.click();
    await settle();
    assert.equal(new URL(await s.url()).pathname, '/assessment');
    assert.equal(new URL(await s.url()).hash, '');
    await s.waitForElement('.assessment-container p', 'Question 5 of 5');
  }
  await (await s.find('#answer-input')).type(answers[4]);
  await s.clickButton('Finish');
  await s.waitForElement('.assessment-container p', 'Score: 5 / 5');

  // The chart of the progress screen draws under the same policy.
  await s.waitFor('saving to end', async () => !(await s.execute('return document.body.innerText.includes("Saving results")')));
  await s.clickButton('Home');
  await s.clickButton('Progress');
  await s.waitFor('the chart', async () => (await s.findAll('.chart-wrapper .recharts-line-dot, .chart-wrapper .recharts-dot')).length === 1);
  await settle();
  assert.deepEqual(await s.execute('return window.__violations'), []);
  assert.deepEqual(hits, []);
});
