// Sign-in and sign-up failures as the local services' server really answers them, shown on screen in plain words.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, signUp } from './lib/harness.mjs';
import { startServer } from './lib/server.mjs';

let server;
let app;
let s;

before(async () => {
  server = await startServer();
  app = await launch({ name: 'server-failures', env: server.env });
  s = app.session;
  await s.waitForPath('/signin');
  await signUp(s, { username: 'ada', password: 'a long passphrase', firstName: 'Ada', lastName: 'Lovelace' });
});

after(async () => {
  await app?.close();
  await server?.close();
});

// Fills in the fields, clicks `button` and checks that the alert comes to read `expected`.
async function expectAlert(button, fields, expected) {
  for (const [placeholder, text] of Object.entries(fields)) {
    // Found again when a re-render (the screen changing just before) replaced the field midway.
    await s.waitFor(`the field "${placeholder}"`, async () => {
      const input = await s.waitForElement(`input[placeholder="${placeholder}"]`);
      // A typed and deleted character after clearing, so the screen hears the field emptied as it would from a person.
      await input.clear();
      await input.type('x\uE003');
      if (text) await input.type(text);
      return true;
    });
  }
  await s.clickButton(button);
  let shown;
  await s.waitFor(`the alert "${expected}"`, async () => {
    shown = await (await s.find('.auth-card [role="alert"]')).text();
    return shown === expected;
  }).catch(() => {});
  assert.equal(shown, expected);
}

test('sign-up: a taken name, an empty password and a short one are told apart', async () => {
  await s.clickButton('Sign Up');
  await s.waitForPath('/signup');
  const form = { Username: 'ada', Password: 'another one', 'First Name': 'A', 'Last Name': 'L' };
  await expectAlert('Sign Up', form, 'That user name is taken.');
  await expectAlert('Sign Up', { ...form, Username: 'grace', Password: '' }, 'Enter a user name and a password.');
  await expectAlert('Sign Up', { ...form, Username: 'grace', Password: 'seven c' }, 'Choose a password of at least 8 characters.');
  assert.equal(new URL(await s.url()).pathname, '/signup');
  await s.clickButton('Cancel');
  await s.waitForPath('/signin');
});

test('sign-in: a wrong password, an empty field and a stopped service each have their text', async () => {
  await expectAlert('Sign In', { Username: 'ada', Password: 'not it' }, 'Wrong user name or password.');
  await expectAlert('Sign In', { Username: 'ada', Password: '' }, 'Enter your user name and password.');
  await server.close();
  server = null;
  await expectAlert('Sign In', { Username: 'ada', Password: 'a long passphrase' }, 'Cannot reach the Quorvix service. Check the network, or try again in a moment.');
  assert.equal(new URL(await s.url()).pathname, '/signin');
});
