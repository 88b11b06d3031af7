// Child processes and waiting, for the helpers.
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';

/** Runs a program to its end; rejects with its stderr when it fails. */
export function run(file, args, { timeout = 10_000, env } = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { timeout, env }, (error, stdout, stderr) => {
      if (error) {
        error.message = `${file} ${args.join(' ')}: ${stderr.trim() || error.message}`;
        reject(error);
      } else {
        resolve(stdout);
      }
    });
  });
}

/** Polls until check() returns something other than undefined/false; returns that value. */
export async function waitFor(check, { timeout = 10_000, interval = 50, what = 'the condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== false) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A loopback port that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Every process the tests started, directly or through the driver, so a stopped run can end them.
const started = new Set();

/** Counts a process (started by one of ours) among those to end if the run is stopped. */
export function track(pid) {
  started.add(pid);
}

/** Sends SIGKILL to every tracked process that still runs, by PID. */
export function killTracked() {
  for (const pid of started) {
    if (isAlive(pid)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
}

/** Starts a program in the background and keeps what it prints, for failure messages. */
export function start(file, args, { env } = {}) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  track(child.pid);
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  child.once('error', (error) => { output += `${error.message}\n`; });
  return {
    child,
    pid: child.pid,
    exited,
    get output() { return output; },
    /** Ends the process (by its PID only) and waits for it, SIGKILL after a grace period. */
    async stop(graceMs = 3000) {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

/** The PIDs of a process's direct children, from /proc. */
export function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/)
      .filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Whether the process runs; a zombie (exited, not yet reaped) counts as gone. */
export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}
