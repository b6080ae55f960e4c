// Fake knowledge-tracing and question-generation services over real TLS on 127.0.0.1, with just enough state for the
// student's journey, recording every request so tests can check what the application sent.

import https from 'node:https';
import { makeCertificates } from './certificates.mjs';

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const jwtFor = (user) => `${b64url({ alg: 'HS256', typ: 'JWT' })}.${b64url({ sub: user, exp: Math.floor(Date.now() / 1000) + 900 })}.c2ln`;

// Five questions per topic; the answers are what a student types.
export const QUESTIONS = [
  { question: 'What is <b>2 + 3</b>?', answer: '5' },
  { question: 'What is 7 × 6?', answer: '42' },
  { question: 'Solve x + 4 = 10', answer: '6' },
  { question: 'What is 1/2 + 1/4?', answer: '3/4' },
  { question: 'What is 9 − 12?', answer: '-3' },
];

// `questions` replaces the five questions every topic is asked, `topics` the topic list.
export async function startFakeServices({ questions = QUESTIONS, topics = ['Arithmetic', 'Linear Equations'] } = {}) {
  const tls = makeCertificates();
  const requests = [];
  const users = new Map();
  const tokens = new Map(); // refresh or access token → user name
  const history = new Map(); // skill → entries
  const skills = new Map(); // skill → { right, total }
  let held = null; // while set, answers wait for it

  const send = (res, status, body, type = 'application/json') => {
    res.writeHead(status, { 'content-type': type });
    res.end(type === 'application/json' ? JSON.stringify(body) : body);
  };

  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      if (held) await held;
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: raw });
      const body = raw ? (() => { try { return JSON.parse(raw); } catch { return {}; } })() : {};
      const bearer = (req.headers.authorization || '').replace(/^Bearer /, '');
      const user = tokens.get(bearer);
      const [pathname, query] = req.url.split('?');
      const segs = pathname.split('/');

      if (req.method === 'POST' && pathname === '/accounts/register') {
        if (users.has(body.username)) return send(res, 409, { detail: 'taken' });
        users.set(body.username, body);
        return send(res, 201, { user_id: String(users.size) });
      }
      if (req.method === 'POST' && pathname === '/accounts/login') {
        const u = users.get(body.username);
        if (!u || u.password !== body.password) return send(res, 401, 'Invalid credentials', 'text/plain');
        const refresh = `refresh-${body.username}-${Date.now()}`;
        tokens.set(refresh, body.username);
        return send(res, 200, refresh, 'text/plain');
      }
      if (req.method === 'POST' && pathname === '/accounts/validate') {
        const name = tokens.get(body.token);
        if (!name) return send(res, 401, { detail: 'invalid token' });
        const jwt = jwtFor(name);
        tokens.set(jwt, name);
        return send(res, 200, { jwt_token: jwt, user_id: '1', valid: true });
      }
      if (!user) return send(res, 401, { detail: 'not authenticated' });
      if (req.method === 'GET' && pathname === '/accounts/fetch') {
        const u = users.get(user);
        return send(res, 200, { first_name: u.first_name, last_name: u.last_name, username: u.username });
      }
      if (req.method === 'GET' && pathname === '/modules') return send(res, 200, topics);
      if (req.method === 'GET' && (segs[1] === 'generate' || segs[1] === 'generate_word')) {
        const amount = Number(new URLSearchParams(query).get('amount'));
        return send(res, 200, questions.slice(0, amount));
      }
      if (segs[1] === 'students' && segs[2] === 'skills') {
        const skill = decodeURIComponent(segs[3] || '');
        if (req.method === 'PATCH' && segs[4] === 'performance') {
          const s = skills.get(skill) || { right: 0, total: 0 };
          s.total += 1;
          if (body.correct) s.right += 1;
          skills.set(skill, s);
          return send(res, 200, {});
        }
        if (req.method === 'POST' && segs[4] === 'log') {
          const s = skills.get(skill) || { right: 0, total: 1 };
          const list = history.get(skill) || [];
          // Each entry a day after the last, so the chart has distinct dates.
          const at = new Date(Date.UTC(2026, 11, 1 + list.length, 12)).toISOString();
          list.push({ skill_name: skill, progression: s.right / s.total, recorded_at: at });
          history.set(skill, list);
          return send(res, 201, {});
        }
        if (req.method === 'GET' && segs[3] === 'history' && segs.length === 4) return send(res, 200, [...history.keys()]);
        if (req.method === 'GET' && segs[4] === 'history') return send(res, 200, history.get(skill) || []);
        if (req.method === 'GET' && skill === '') {
          return send(res, 200, [...skills].map(([k, v]) => ({ skill_name: k, progression: v.right / v.total })));
        }
      }
      return send(res, 404, { detail: 'not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `https://127.0.0.1:${server.address().port}`;
  return {
    url,
    caFile: tls.caFile,
    requests,
    users,
    history,
    skills,
    // Keeps every answer back until the returned function is called, to look at a screen while its command waits.
    hold() {
      let release;
      held = new Promise((resolve) => { release = resolve; });
      return () => { held = null; release(); };
    },
    // The environment that points the application at these services.
    env: { QUORVIX_KNOWLEDGE_URL: url, QUORVIX_QUESTIONS_URL: url, QUORVIX_CA_FILE: tls.caFile },
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}
