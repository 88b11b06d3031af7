// What the fault and soak tests share: the fakes behind the hostile front on the fault ports, a
// start already connected (tokens minted by the fakes, written to the session keyring as a
// finished connect leaves them), the app started bare or driven, and a look at its processes.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { startFakeServices } from '../fake-services/server.mjs';
import { startFront } from '../hostile/front.mjs';
import { databaseFile, execute, select } from '../lib/database.mjs';
import { env } from '../lib/env.mjs';
import { childrenOf, isAlive, start, track, waitFor } from '../lib/proc.mjs';
import { FAULT_PORTS } from './config.mjs';

/** The fakes on the fault ports, with Slack's API and Graph reached through the front. */
export async function startServices() {
  const fakes = await startFakeServices({ ports: { ...FAULT_PORTS, slackApi: 0, graph: 0 } });
  const front = await startFront({
    listen: { slackApi: FAULT_PORTS.slackApi, graph: FAULT_PORTS.graph },
    upstream: fakes.origins,
  });
  return {
    fakes,
    front,
    async close() {
      await front.close();
      await fakes.close();
    },
  };
}

/** A configuration home of its own: the app's database lives under it. */
export function newConfigHome(name) {
  const home = mkdtempSync(path.join(env.tmp, `${name}-`));
  return { home, db: databaseFile(home) };
}

function storeSecret(service, secret) {
  return new Promise((resolve, reject) => {
    const child = spawn('secret-tool', ['store', '--label', `Stillvane ${service}`, 'service', service, 'username', 'oauth-token'],
      { stdio: ['pipe', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', d => { err += d; });
    child.on('exit', code => (code === 0 ? resolve() : reject(new Error(`secret-tool store ${service}: ${err}`))));
    child.stdin.end(secret);
  });
}

async function mint(fakes, service) {
  const response = await fetch(`${fakes.origins.slackWeb}/__admin/token`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ service }),
  });
  if (!response.ok) throw new Error(`minting a ${service} token: ${response.status}`);
  return response.json();
}

/**
 * Connects the sources: fresh tokens from the fakes in the keychain items the connectors read.
 * Answers every secret written (access and refresh tokens), for the leak checks.
 */
export async function connect(fakes, sources = ['slack', 'outlook', 'jira']) {
  const secrets = [];
  const expiresAt = seconds => new Date(Date.now() + seconds * 1000).toISOString();
  for (const source of sources) {
    const t = await mint(fakes, source);
    const record = {
      slack: () => ({ accessToken: t.accessToken, userId: t.userId, teamId: t.teamId }),
      outlook: () => ({ accessToken: t.accessToken, refreshToken: t.refreshToken, expiresAt: expiresAt(t.expiresIn), accountEmail: t.accountEmail }),
      jira: () => ({ accessToken: t.accessToken, refreshToken: t.refreshToken, expiresAt: expiresAt(t.expiresIn), cloudId: t.cloudId, siteName: t.siteName }),
    }[source]();
    await storeSecret(`stillvane-${source}`, JSON.stringify(record));
    secrets.push(t.accessToken, ...(t.refreshToken ? [t.refreshToken] : []));
  }
  return secrets;
}

/** Removes the sources' keychain items. */
export async function disconnect(sources = ['slack', 'outlook', 'jira']) {
  for (const source of sources) {
    await new Promise(resolve => {
      spawn('secret-tool', ['clear', 'service', `stillvane-${source}`, 'username', 'oauth-token'], { stdio: 'ignore' })
        .on('exit', resolve);
    });
  }
}

/**
 * The app started bare, as the desktop starts it: its page loads, syncs once at start-up and
 * then on its poll timer. Output (the host's and its helpers') is kept.
 */
export function launchBare({ configHome, extraEnv = {} }) {
  return start(env.bin, [], { env: { ...process.env, ...extraEnv, XDG_CONFIG_HOME: configHome } });
}

/** Every process below `pid`, depth first. */
export function descendants(pid) {
  const out = [];
  for (const child of childrenOf(pid)) out.push(child, ...descendants(child));
  return out;
}

const exeOf = pid => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return ''; } };

/** The web content process that the app started (below it, perhaps inside a sandbox). */
export function webProcessOf(pid) {
  return descendants(pid).find(p => path.basename(exeOf(p)) === 'WebKitWebProcess');
}

export function networkProcessOf(pid) {
  return descendants(pid).find(p => path.basename(exeOf(p)) === 'WebKitNetworkProcess');
}

/** Ends an app with SIGKILL and waits until it and every process it started are gone. */
export async function killHard(app) {
  const below = descendants(app.pid);
  below.forEach(track);
  process.kill(app.pid, 'SIGKILL');
  await app.exited;
  // The helpers see their connection to the app close and leave; any left are ended here.
  const gone = await waitFor(() => below.every(p => !isAlive(p)), { timeout: 5000, what: 'the helpers to exit' })
    .catch(() => false);
  if (!gone) for (const p of below) if (isAlive(p)) process.kill(p, 'SIGKILL');
  return { helpersLingered: !gone };
}

/**
 * Memory and descriptors of a process from /proc, in kB: Rss, Pss, and the pages it alone maps
 * (private, which other processes sharing its libraries do not move the way they move Pss).
 */
export function footprint(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = name => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1]);
  return {
    rss: kb('Rss'), pss: kb('Pss'), private: kb('Private_Clean') + kb('Private_Dirty'),
    fds: readdirSync(`/proc/${pid}/fd`).length,
  };
}

/**
 * Starts the app once on a new configuration home so the database exists with its tables, stops
 * it politely, and stores the user's name, so the next start opens on Triage.
 */
export async function prepareDatabase(configHome, db) {
  const app = launchBare({ configHome });
  try {
    await waitFor(async () => (await select(db, "SELECT name FROM sqlite_master WHERE name = 'preferences'")).length === 1,
      { timeout: 20_000, what: 'the app to create its database' });
  } finally {
    await app.stop();
  }
  await execute(db, "INSERT OR REPLACE INTO preferences (key, value) VALUES ('userName', 'Fault Tester')");
}

// --- a driven app's page -----------------------------------------------------------------

/**
 * Records what the page writes to its console (the sync's failures land there) and any uncaught
 * error, from now on, in window.__faultLog.
 */
export async function recordConsole(app) {
  await app.driver.executeScript(`
    if (window.__faultLog) return;
    const log = window.__faultLog = [];
    const text = (value) => {
      if (value instanceof Error) return value.name + ': ' + value.message;
      if (typeof value === 'string') return value;
      try { return JSON.stringify(value); } catch { return String(value); }
    };
    for (const level of ['error', 'warn', 'log', 'info']) {
      const original = console[level].bind(console);
      console[level] = (...args) => { log.push({ level, text: args.map(text).join(' ') }); original(...args); };
    }
    window.addEventListener('error', (e) => log.push({ level: 'uncaught', text: String(e.message) }));
    window.addEventListener('unhandledrejection', (e) => log.push({ level: 'unhandled', text: text(e.reason) }));`);
}

/** The console records since the last call (all of them the first time). */
export async function takeConsole(app) {
  return app.driver.executeScript('const taken = window.__faultLog.splice(0); return taken;');
}

/** Asks for a sync the way the user does: choosing Triage in the sidebar. */
export async function chooseTriage(app) {
  await app.driver.executeScript('document.querySelector(\'[data-testid="nav-triage"]\').click();');
}

/** The number in Triage's "N things are waiting" line, or null when it is not shown. */
export async function triageCount(app) {
  const text = await app.driver.executeScript(
    'return document.querySelector(\'[data-testid="triage-count"]\')?.textContent ?? null;');
  const m = /^(\d+) /.exec(text ?? '');
  return m ? Number(m[1]) : null;
}

/**
 * Runs SQL with the sqlite3 program and answers its rows, however many. `readOnly` opens the file
 * without writing to it, so no checkpoint runs and the write-ahead log stays as it is.
 */
export function query(db, sql, { readOnly = false } = {}) {
  const args = [...(readOnly ? ['-readonly'] : []), '-bail', '-cmd', '.timeout 5000', '-json', db, sql];
  return new Promise((resolve, reject) => {
    execFile('sqlite3', args, { timeout: 60_000, maxBuffer: 256 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`sqlite3 on ${db}: ${stderr.trim() || error.message}`));
      else resolve(stdout.trim() === '' ? [] : JSON.parse(stdout));
    });
  });
}

/** Mention ids in the database file, as a set. */
export async function storedIds(db, where = '1') {
  return new Set((await query(db, `SELECT id FROM mentions WHERE ${where}`)).map(r => r.id));
}
