// Which processes run a given executable, read from /proc, so tests can see the servers an application started.

import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

// The ids of the live processes whose executable is `exe` (an absolute path). Zombies have no executable left.
export function processesRunning(exe) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === exe) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

// The parent process id of `pid`, or null once it is gone.
export function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}
