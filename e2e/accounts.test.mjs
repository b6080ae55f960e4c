// Signing up, in and out in the real web view against fake services over TLS.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { launchWithFakes } from './lib/app-with-fakes.mjs';
import { signIn, signUp } from './lib/harness.mjs';

let services;
let app;
let s;

before(async () => {
  ({ services, app, session: s } = await launchWithFakes('accounts', {
    prepare: (fakes) => fakes.users.set('ada', { first_name: 'Ada', last_name: 'Lovelace', username: 'ada', password: 'pw 1' }),
  }));
});

after(async () => {
  await app?.close();
});

test('the start route leads to the sign-in screen when nobody is signed in', async () => {
  await s.waitForPath('/signin');
  await s.waitForElement('.auth-card h1', 'Sign In');
  await app.screenshot('signin');
});

test('signing in shows the main menu greeting and stores both tokens', async () => {
  await signIn(s, 'ada', 'pw 1');
  const heading = await s.waitForElement('.main-container h1', 'Welcome');
  assert.equal(await heading.text(), 'Welcome to Quorvix, Ada');
  await app.screenshot('main-menu');

  const refresh = path.join(app.dataDir, 'refresh.txt');
  const jwt = path.join(app.dataDir, 'jwt.txt');
  assert.match(readFileSync(refresh, 'utf8'), /^refresh-ada-\d+$/);
  assert.equal(statSync(refresh).mode & 0o777, 0o600);
  assert.equal(statSync(jwt).mode & 0o777, 0o600);
  const login = services.requests.find((r) => r.path === '/accounts/login');
  assert.deepEqual(JSON.parse(login.body), { username: 'ada', password: 'pw 1' });
  assert.equal(login.headers.authorization, undefined);
});

test('signing out returns to the sign-in screen and removes the tokens', async () => {
  await s.clickButton('Sign Out');
  await s.waitForPath('/signin');
  assert.equal(existsSync(path.join(app.dataDir, 'refresh.txt')), false);
  assert.equal(existsSync(path.join(app.dataDir, 'jwt.txt')), false);
});

test('signing up leads to the sign-in screen', async () => {
  await signUp(s, { username: 'grace', password: 'secret', firstName: 'Grace', lastName: 'Hopper' });
  assert.deepEqual(services.users.get('grace'), { first_name: 'Grace', last_name: 'Hopper', username: 'grace', password: 'secret' });
  assert.ok(services.requests.some((r) => r.path === '/accounts/register'));
});
