// How fair the page's answer judge is to the questions quorvix-server really generates. Starts the server (with the
// end-to-end helper), fetches SETS sets of five questions per topic and per question mode (seeds 1..SETS), and for
// every question builds the answers a careful student plausibly types in other forms: blanks, thousands separators,
// the minus sign, units, "$", "%", "x =", decimals for fractions, mixed numbers, 13 for 13.00, 12.0 for 12. It also
// builds answers of other values (and, where lowest terms are asked, the right value in higher terms). Then it runs
// ui/src/judge.ts on them and prints, per topic and mode, the share of right forms judged right (target >= 99 %) and
// how many other-value answers were judged right (target 0).
//
//   node bench/judge-forms.mjs [path/to/quorvix-server]      (default build/quorvix-server; SETS=20)
//
// SHOW=1 prints the forms built for the first set of each topic and mode.

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
// The end-to-end helper starts the server; it takes the binary from QUORVIX_SERVER_BIN.
if (process.argv[2]) process.env.QUORVIX_SERVER_BIN = process.argv[2];
const { startServer } = await import('../e2e/lib/server.mjs');
const SETS = Number(process.env.SETS || 20);

// The judge is TypeScript; the interface's own compiler turns it into a module this script can import.
async function loadJudge() {
  const ts = createRequire(path.join(root, 'ui', 'package.json'))('typescript');
  const source = readFileSync(path.join(root, 'ui', 'src', 'judge.ts'), 'utf8');
  const out = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quorvix-judge-'));
  const file = path.join(dir, 'judge.mjs');
  writeFileSync(file, out.outputText);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function request(server, method, route, { body, token } = {}) {
  return new Promise((resolve, reject) => {
    const headers = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    const req = https.request(`${server.url}${route}`, { method, headers, ca: server.ca }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => (res.statusCode < 300 ? resolve(text) : reject(new Error(`${method} ${route}: ${res.statusCode} ${text}`))));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

async function accessToken(server) {
  const user = { username: 'measure', password: 'a measuring passphrase', first_name: 'M', last_name: 'J' };
  await request(server, 'POST', '/accounts/register', { body: user });
  const refresh = await request(server, 'POST', '/accounts/login', { body: { username: user.username, password: user.password } });
  return JSON.parse(await request(server, 'POST', '/accounts/validate', { body: { token: refresh } })).jwt_token;
}

// Exact rationals for building the forms.
const gcd = (a, b) => {
  a = a < 0n ? -a : a;
  b = b < 0n ? -b : b;
  while (b) [a, b] = [b, a % b];
  return a;
};
const abs = (a) => (a < 0n ? -a : a);

function parseValue(kind, value) {
  if (kind === 'ratio') return { parts: value.split(':').map(BigInt) };
  if (kind === 'fraction' && value.includes('/')) {
    const [n, d] = value.split('/').map(BigInt);
    return { n, d };
  }
  const [whole, frac = ''] = value.split('.');
  const d = 10n ** BigInt(frac.length);
  const negative = whole.startsWith('-');
  const n = BigInt(whole) * d + (negative ? -1n : 1n) * BigInt(frac || '0');
  const g = gcd(n, d) || 1n;
  return { n: n / g, d: d / g, decimals: frac.length };
}

// 12707 -> "12,707"
const grouped = (digits) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');

// A rational written with exactly `places` decimals, or null when it has no such finite form.
function decimal(n, d, places) {
  const scale = 10n ** BigInt(places);
  if ((abs(n) * scale) % d !== 0n) return null;
  const scaled = abs(n) * scale / d;
  const text = scaled.toString().padStart(places + 1, '0');
  const body = places ? `${text.slice(0, -places)}.${text.slice(-places)}` : text;
  return (n < 0n ? '-' : '') + body;
}

// The fewest decimals that write n/d exactly, up to 12, or null.
function shortestDecimal(n, d) {
  for (let p = 0; p <= 12; p += 1) {
    const t = decimal(n, d, p);
    if (t !== null) return t;
  }
  return null;
}

// The unit word a word problem asks about: "How many pupils …", "How many kilograms …".
function storyUnit(question) {
  const m = /How many ([a-z]+)/i.exec(question);
  if (!m || ['times'].includes(m[1].toLowerCase())) return null;
  return m[1];
}

// Right answers in other forms, each with the rule it exercises.
function rightForms(pair) {
  const { key } = pair;
  const v = key.value;
  const forms = [];
  const add = (rule, text) => { if (text !== v) forms.push({ rule, text }); };
  const units = [...(key.units || [])];
  const told = storyUnit(pair.question);
  if (told) units.push(told);
  add('blanks around', `  ${v} `);
  if (v.startsWith('-')) {
    add('minus sign', `\u2212${v.slice(1)}`);
    add('blank after minus', `- ${v.slice(1)}`);
  } else if (key.kind !== 'ratio') {
    add('leading +', `+${v}`);
  }
  if (key.variable) {
    add('x =', `${key.variable} = ${v}`);
    add('x=', `${key.variable}=${v}`);
    add('X =', `${key.variable.toUpperCase()} = ${v}`);
    if (v.startsWith('-')) add('x = and minus sign', `${key.variable} = \u2212${v.slice(1)}`);
  }
  for (const unit of new Set(units)) {
    add('unit', `${v} ${unit}`);
    add('unit without blank', `${v}${unit}`);
    add('unit capitalised', `${v} ${unit[0].toUpperCase()}${unit.slice(1)}`);
  }
  switch (key.kind) {
    case 'integer': {
      const digits = v.replace('-', '');
      if (digits.length > 3) {
        const withSeparators = (v.startsWith('-') ? '-' : '') + grouped(digits);
        add('thousands separator', withSeparators);
        add('thousands separator and blank', withSeparators.replaceAll(',', ' '));
        for (const unit of new Set(units)) add('thousands separator and unit', `${withSeparators} ${unit}`);
      }
      if (!key.form_required) add('12.0 for 12', `${v}.0`);
      break;
    }
    case 'money': {
      const { n, d } = parseValue('money', v);
      add('$', `$${v}`);
      add('$ and blank', `$ ${v}`);
      if (!key.form_required) {
        add('fewer decimals', shortestDecimal(n, d));
        add('$ and fewer decimals', `$${shortestDecimal(n, d)}`);
      }
      const [whole, cents] = v.split('.');
      if (whole.length > 3) {
        add('thousands separator', `${grouped(whole)}.${cents}`);
        add('$ and thousands separator', `$${grouped(whole)}.${cents}`);
      }
      break;
    }
    case 'decimal':
      break;
    case 'percent':
      add('%', `${v}%`);
      add('blank and %', `${v} %`);
      if (!key.form_required) add('12.0 for 12', `${v}.0`);
      break;
    case 'fraction': {
      const { n, d } = parseValue('fraction', v);
      add('blanks around /', `${n} / ${d}`);
      if (!key.form_required) {
        const dec = shortestDecimal(n, d);
        if (dec !== null) add('decimal for a fraction', dec);
        if (abs(n) > d) add('mixed number', `${n < 0n ? '-' : ''}${abs(n) / d} ${abs(n) % d}/${d}`);
      }
      break;
    }
    case 'ratio':
      add('blanks around :', v.split(':').join(' : '));
      add('blank after :', v.split(':').join(': '));
      break;
    default:
      break;
  }
  return forms;
}

// Answers whose value is not the key's, written in the asked form and decorated as allowed; and the right value in
// higher terms where the key asks for lowest terms (never right either).
function otherValues(pair) {
  const { key } = pair;
  const v = key.value;
  const out = [];
  if (key.kind === 'ratio') {
    const parts = v.split(':').map(BigInt);
    out.push(parts.map((p, i) => (i === 0 ? p + 1n : p)).join(':'));
    out.push([...parts].reverse().join(':'));
    if (key.lowest_terms) out.push(parts.map((p) => p * 2n).join(':'));
    return out.filter((t) => t !== v);
  }
  const { n, d } = parseValue(key.kind, v);
  const shifts = [[1n, 1n], [-1n, 1n], [1n, 10n], [-1n, 10n], [1n, 100n]];
  const places = key.kind === 'money' ? 2 : key.kind === 'decimal' ? (key.places ?? 1) : 0;
  const write = (nn, dd) => {
    if (key.kind === 'fraction') return dd === 1n ? nn.toString() : `${nn}/${dd}`;
    return decimal(nn, dd, places) ?? shortestDecimal(nn, dd);
  };
  for (const [sn, sd] of shifts) {
    const nn = n * sd + sn * d;
    const dd = d * sd;
    const g = gcd(nn, dd) || 1n;
    const text = write(nn / g, dd / g);
    if (text !== null) out.push(text);
  }
  out.push(write(n * 10n, d));
  if (n !== 0n) out.push(write(-n, d));
  if (key.kind === 'fraction') {
    out.push(`${d}/${n}`.replace(/^(\d+)\/-(\d+)$/, '-$1/$2'));
    if (key.lowest_terms) out.push(`${n * 2n}/${d * 2n}`);
  }
  // A decorated one too: units and "$" must not make a wrong value right.
  const unit = (key.units || [])[0];
  const decorated = out.slice(0, 2).map((t) => (key.kind === 'money' ? `$${t}` : unit ? `${t} ${unit}` : key.variable ? `${key.variable} = ${t}` : t));
  return [...out, ...decorated].filter((t) => t && t !== v && !(key.kind === 'fraction' && t === `${d}/${n}` && n === d));
}

const judge = await loadJudge();
const started = await startServer();
const server = { ...started, ca: readFileSync(started.env.QUORVIX_CA_FILE) };
const rows = [];
const misses = [];
const wrongRights = [];
let missingKeys = 0;
try {
  const token = await accessToken(server);
  const topics = JSON.parse(await request(server, 'GET', '/modules', { token }));
  for (const topic of topics) {
    for (const mode of ['generate', 'generate_word']) {
      const row = { topic, mode, questions: 0, forms: 0, formsRight: 0, others: 0, othersRight: 0 };
      for (let seed = 1; seed <= SETS; seed += 1) {
        const route = `/${mode}/${encodeURIComponent(topic)}?amount=5&seed=${seed}`;
        for (const pair of JSON.parse(await request(server, 'GET', route, { token }))) {
          row.questions += 1;
          if (!pair.key) {
            missingKeys += 1;
            continue;
          }
          if (process.env.SHOW && seed === 1) {
            console.log(JSON.stringify({ key: pair.key, forms: rightForms(pair).map((f) => f.text), others: otherValues(pair) }));
          }
          for (const form of rightForms(pair)) {
            row.forms += 1;
            const verdict = judge.judge(form.text, pair.answer, pair.key);
            if (verdict.correct) row.formsRight += 1;
            else misses.push({ topic, mode, rule: form.rule, typed: form.text, key: pair.key, note: verdict.note, question: pair.question });
          }
          for (const typed of otherValues(pair)) {
            row.others += 1;
            if (judge.judge(typed, pair.answer, pair.key).correct) {
              row.othersRight += 1;
              wrongRights.push({ topic, mode, typed, key: pair.key });
            }
          }
        }
      }
      rows.push(row);
    }
  }
} finally {
  await server.close();
}

const pct = (a, b) => (b ? `${((100 * a) / b).toFixed(1)} %` : '-');
console.log(`Sets per topic and mode: ${SETS} (5 questions each, seeds 1..${SETS})`);
console.log('topic'.padEnd(22), 'mode'.padEnd(14), 'questions'.padStart(9), 'right forms'.padStart(12), 'judged right'.padStart(13),
  'other values'.padStart(13), 'judged right'.padStart(13));
for (const r of rows) {
  console.log(r.topic.padEnd(22), r.mode.padEnd(14), String(r.questions).padStart(9), String(r.forms).padStart(12),
    pct(r.formsRight, r.forms).padStart(13), String(r.others).padStart(13), String(r.othersRight).padStart(13));
}
const total = rows.reduce((t, r) => ({
  questions: t.questions + r.questions, forms: t.forms + r.forms, formsRight: t.formsRight + r.formsRight,
  others: t.others + r.others, othersRight: t.othersRight + r.othersRight,
}), { questions: 0, forms: 0, formsRight: 0, others: 0, othersRight: 0 });
console.log('all'.padEnd(37), String(total.questions).padStart(9), String(total.forms).padStart(12),
  pct(total.formsRight, total.forms).padStart(13), String(total.others).padStart(13), String(total.othersRight).padStart(13));
if (missingKeys) console.log(`Questions without a key (not measured): ${missingKeys}`);
const byRule = new Map();
for (const m of misses) byRule.set(m.rule, (byRule.get(m.rule) || 0) + 1);
if (misses.length) {
  console.log('\nRight forms judged wrong, by rule:', JSON.stringify(Object.fromEntries(byRule)));
  for (const m of misses.slice(0, 15)) console.log(' ', JSON.stringify(m));
}
if (wrongRights.length) {
  console.log('\nOther values judged right:');
  for (const w of wrongRights.slice(0, 15)) console.log(' ', JSON.stringify(w));
}
const fair = total.forms > 0 && total.formsRight / total.forms >= 0.99 && total.othersRight === 0 && missingKeys === 0;
console.log(`\n${fair ? 'PASS' : 'FAIL'}: ${pct(total.formsRight, total.forms)} of right forms judged right (target >= 99 %), ` +
  `${total.othersRight} other values judged right (target 0)`);
process.exitCode = fair ? 0 : 1;
