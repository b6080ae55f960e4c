// The whole journey against the local services' server, with nothing faked in between: sign up, sign in, take an
// assessment, have it graded and see the progression charted.

import { test, before, after } from 'node:test';
import { launch } from './lib/harness.mjs';
import { addReviewer, newStudentJourney } from './lib/journeys.mjs';
import { serverBinary, startServer } from './lib/server.mjs';

let server;
let app;

before(async () => {
  server = await startServer();
  app = await launch({ name: 'server-journey', env: server.env });
});

after(async () => {
  await app?.close();
  await server?.close();
});

test('a new student signs up, signs in, completes an assessment and sees the chart', async () => {
  await newStudentJourney(app, 'server-progress', (password) => addReviewer(serverBinary, server.dataDir, password));
});
