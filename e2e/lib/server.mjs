// Starts the local services' server on a free port with its own data directory, for tests that run against it.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root } from './harness.mjs';

export const serverBinary = process.env.QUORVIX_SERVER_BIN || path.join(root, 'build', 'quorvix-server');

// `again`: a server stopped earlier (see kill) to start anew on the same data directory and port.
export async function startServer(again) {
  if (!existsSync(serverBinary)) throw new Error(`${serverBinary} is missing: build it first (make build)`);
  const dataDir = again?.dataDir ?? mkdtempSync(path.join(os.tmpdir(), 'quorvix-e2e-server-'));
  const port = again ? new URL(again.url).port : '0';
  const child = spawn(serverBinary, ['--port', port, '--data-dir', dataDir, '--seed', '7'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (https:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`quorvix-server exited with ${code}`)));
  });
  return {
    url,
    dataDir,
    env: { QUORVIX_KNOWLEDGE_URL: url, QUORVIX_QUESTIONS_URL: url, QUORVIX_CA_FILE: path.join(dataDir, 'ca.pem') },
    // Ends the server at once, as a crash would, and keeps its data for a server started again with startServer(this).
    async kill() {
      child.kill('SIGKILL');
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
    },
    async close() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
      rmSync(dataDir, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
    },
  };
}
