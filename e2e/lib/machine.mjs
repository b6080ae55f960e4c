// What a test or benchmark run needs of the machine: an Xvfb display and free loopback ports.

import { spawn } from 'node:child_process';
import net from 'node:net';

// A port on 127.0.0.1 that nothing listens on right now.
export function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// An Xvfb display for the rest of this process's life; its number is read back through -displayfd. -noreset keeps the
// server from starting over each time its last client leaves, which a test's next launch could otherwise meet halfway.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  // The pipe must not keep the process alive.
  xvfb.stdio[3].destroy();
  xvfb.unref();
  process.on('exit', () => xvfb.kill());
  return `:${number}`;
}
