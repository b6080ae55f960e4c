// The app's own server as a student meets it when no service is set: killed in the middle of a session, it is reaped
// at once and a new one answers the next request, with the student still signed in.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { binary, launch, signIn, signUp } from './lib/harness.mjs';
import { parentOf, processesRunning } from './lib/processes.mjs';
import { serverBinary } from './lib/server.mjs';

// The app must find no service setting, whatever the environment of the run.
for (const name of ['QUORVIX_KNOWLEDGE_URL', 'QUORVIX_QUESTIONS_URL', 'QUORVIX_CA_FILE']) delete process.env[name];

async function until(what, probe, detail = () => '', timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${detail()}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The state letter of a process (R, S, Z, …), or null once it is gone.
function stateOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

test('a companion server killed mid-session is reaped at once and a new one answers the next request', async () => {
  const a = await launch({ name: 'companion-killed' });
  try {
    const s = a.session;
    const [appPid] = processesRunning(binary);
    assert.ok(appPid, 'the app is running');
    const serverOf = () => until('the app to start its server', () => {
      const pids = processesRunning(serverBinary).filter((pid) => parentOf(pid) === appPid);
      return pids.length === 1 ? pids[0] : null;
    }, () => a.stderr());
    // Its first start makes keys and certificates, which takes a while on a busy machine.
    await s.waitFor('the sign-in screen', async () => new URL(await s.url()).pathname === '/signin', 60000);
    await signUp(s, { username: 'ada', password: 'a long passphrase', firstName: 'Ada', lastName: 'Byron' });
    await signIn(s, 'ada', 'a long passphrase');
    await s.waitForElement('.main-container h1', 'Welcome to Quorvix, Ada');
    const first = await serverOf();

    process.kill(first, 'SIGKILL');
    // No request needed: the app hears of the end and reaps the server, which leaves no zombie behind.
    await until('the killed server to be reaped', () => stateOf(first) === null,
      () => `state ${stateOf(first)}\n${a.stderr()}`);

    await s.clickButton('Learn');
    await s.waitFor('the topics from a new server', async () => (await s.findAll('#topic-select option')).length >= 8, 60000);
    const second = await serverOf();
    assert.notEqual(second, first);
    // Still signed in: the main menu greets the student by name.
    await s.navigate('quorvix://localhost/main');
    await s.waitForElement('.main-container h1', 'Welcome to Quorvix, Ada');
    assert.match(a.stderr(), /quorvix: The local services stopped: quorvix-server was ended by signal 9/);
    assert.equal(a.exitStatus(), null, a.stderr());
  } finally {
    await a.close().catch(() => {});
  }
});
