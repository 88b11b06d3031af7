// The app against the local fake services: the services on their fixed ports, a home of the
// test's own with the stand-in browser as its default web browser, the build whose page talks to
// the fakes, and what the tests need to read around it: the credential store, the database file,
// the app's output, and screenshots taken from the X server.
//
// Tokens are secrets even here: every test body runs under `guard`, which blanks any token the
// services issued out of a failure's text, and `leakedTokens` looks for them where they must never be.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { startFakeServices } from '../fake-services/server.mjs';
import { installStandInBrowser } from '../fake-services/install-browser.mjs';
import { databaseFile, select } from './database.mjs';
import { startDriven } from './driven.mjs';
import { artifactsDir, env } from './env.mjs';
import { run, waitFor } from './proc.mjs';
import * as x11 from './x11.mjs';

// --- the fake services ------------------------------------------------------------------------

/**
 * The services on the ports the e2e build was made for, with their admin API at hand. `options`
 * go to the services (for example other app registrations in `clients`).
 */
export async function startFakes(options = {}) {
  const services = await startFakeServices(options).catch((error) => {
    // The e2e build knows only these ports, so a second run (or a bench) at the same time collides.
    if (error.code === 'EADDRINUSE') error.message += ': another run of the fake services holds their fixed ports';
    throw error;
  });
  const adminOrigin = services.origins.slackApi;
  async function admin(method, route, body) {
    const response = await fetch(`${adminOrigin}/__admin/${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`admin ${method} ${route}: ${response.status} ${text}`);
    return text === '' ? null : JSON.parse(text);
  }
  const fakes = {
    ...services,
    admin,
    /** Every access and refresh token the services handed out since the last reset. */
    issuedTokens: async () => (await admin('GET', 'state')).tokens,
    /** Requests of one service (or all) after `mark` (a seq number from `mark()`). */
    since: (mark, service = null) => services.requests(service).filter((r) => r.seq > mark),
    mark: () => services.requests().length,
    addSlackMessage: (message) => admin('POST', 'slack/messages', message),
  };
  secrets.sources.push(fakes);
  return fakes;
}

// --- secrets ----------------------------------------------------------------------------------

const secrets = {
  /** Fake-service sets whose issued tokens count as secrets. */
  sources: [],
  /** The tokens seen so far, kept after a source resets or closes. */
  known: new Set(),
};

/** Collects the tokens the running services have issued into the known set. */
async function refreshKnownTokens() {
  for (const source of secrets.sources) {
    try {
      for (const { token } of await source.issuedTokens()) secrets.known.add(token);
    } catch { /* closed already: what it issued is known */ }
  }
  return [...secrets.known];
}

/** `text` with every known token replaced by a marker. */
function redact(text, tokens) {
  let out = String(text);
  for (const token of tokens) out = out.split(token).join('[token]');
  return out;
}

/** Runs a test body; a failure's message and stack come out with the tokens blanked. */
export function guard(fn) {
  return async () => {
    try {
      await fn();
    } catch (error) {
      const tokens = await refreshKnownTokens();
      if (error && typeof error === 'object') {
        if (typeof error.message === 'string') error.message = redact(error.message, tokens);
        if (typeof error.stack === 'string') error.stack = redact(error.stack, tokens);
        // assert's own copies of the compared values are printed by some reporters.
        if ('actual' in error) error.actual = '[not shown]';
        if ('expected' in error) error.expected = '[not shown]';
      }
      throw error;
    }
  };
}

/** Fails, without showing either value, unless the two secrets are the same text. */
export function assertSameSecret(actual, expected, what) {
  if (typeof actual !== 'string' || actual === '' || actual !== expected) {
    throw new Error(`${what}: not the token the service issued (${typeof actual}, ${String(actual ?? '').length} characters)`);
  }
}

/** A record with its token fields replaced by markers, for comparing the rest of it. */
export function withoutTokens(record) {
  if (record === null || typeof record !== 'object') return record;
  const copy = { ...record };
  for (const key of ['accessToken', 'refreshToken']) if (key in copy) copy[key] = '[token]';
  return copy;
}

/** Where each token the services issued shows up among the named texts: [{ where, kind }]. */
export async function leakedTokens(places) {
  const tokens = await refreshKnownTokens();
  if (tokens.length === 0) throw new Error('the services issued no tokens, so there is nothing to look for');
  const found = [];
  for (const [where, text] of Object.entries(places)) {
    for (const token of tokens) {
      if (text.includes(token)) found.push({ where, kind: token.replace(/-\d+-.*$/, '') });
    }
  }
  return found;
}

// --- a home with the stand-in browser ------------------------------------------------------------

/**
 * A configuration and data home of the test's own. Its default handler for http and https is the
 * stand-in browser, which follows an authorize page's redirect to the app's loopback receiver.
 */
export function makeHome(name) {
  const root = mkdtempSync(path.join(env.tmp, `${name}-`));
  const home = {
    root,
    configHome: path.join(root, 'config'),
    dataHome: path.join(root, 'data'),
    browserLog: path.join(root, 'browser.jsonl'),
  };
  mkdirSync(home.configHome, { recursive: true });
  mkdirSync(home.dataHome, { recursive: true });
  installStandInBrowser({ dataHome: home.dataHome, configHome: home.configHome, logFile: home.browserLog });
  home.dbFile = databaseFile(home.configHome);
  return home;
}

/** The stand-in browser's steps so far: [{ event, url, status, location, body }]. */
export function browserSteps(home) {
  if (!existsSync(home.browserLog)) return [];
  return readFileSync(home.browserLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/** The database file with its write-ahead log, as one text, for looking for what must not be there. */
export function databaseBytes(home) {
  return ['', '-wal', '-journal'].map((suffix) => `${home.dbFile}${suffix}`)
    .filter((file) => existsSync(file))
    .map((file) => readFileSync(file).toString('latin1'))
    .join('\n');
}

// --- the app ----------------------------------------------------------------------------------

/** Everything the app and its driver printed, per launch, for the token check at the end. */
export const appOutputs = [];

/**
 * Starts the fake-services build on the home, with outside traffic going to `catcher`, and starts
 * recording the page's console. Resolves once the page has rendered.
 */
export async function launch(home, { catcher } = {}) {
  const app = await startDriven({
    bin: env.fakesBin,
    extraEnv: { ...(catcher?.proxyEnv ?? {}), XDG_CONFIG_HOME: home.configHome, XDG_DATA_HOME: home.dataHome },
  });
  const output = { get text() { return app.driverProcess.output; } };
  appOutputs.push(output);
  await app.driver.executeScript(`
    const seen = window.__e2eConsole = [];
    for (const level of ['log', 'info', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        seen.push(level + ': ' + args.map((a) => a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a)).join(' '));
        original(...args);
      };
    }`);
  await waitFor(() => app.driver.executeScript('return document.getElementById("root")?.childElementCount > 0;'),
    { what: 'the page to render' });
  app.windowId = await x11.findWindow(app.pid);
  return app;
}

/** What the page wrote to its console since `launch`. */
export async function consoleLines(app) {
  return (await app.driver.executeScript('return window.__e2eConsole ?? [];')) ?? [];
}

/** Quits the app, keeping the page's console lines (for the token check) in `keep`. */
export async function quit(app, keep) {
  if (!app) return;
  if (keep) keep.push(...await consoleLines(app).catch(() => []));
  await app.quit();
}

export const byTestId = (id) => ({ css: `[data-testid="${id}"]` });

/**
 * Clicks the first element `locator` finds, waiting for it to appear. The background poll may
 * re-render the list between finding and clicking, so a stale element is looked up again.
 */
export async function clickLocated(app, locator, { timeout = 10_000, what = JSON.stringify(locator) } = {}) {
  return app.driver.wait(async () => {
    const [element] = await app.driver.findElements(locator);
    if (!element) return undefined;
    try {
      await element.click();
      return element;
    } catch (error) {
      if (error?.name === 'StaleElementReferenceError') return undefined;
      throw error;
    }
  }, timeout, `no element ${what} to click`);
}

/** Clicks the element with that test id (waiting for it to appear). */
export async function clickTestId(app, id, { timeout = 10_000 } = {}) {
  return clickLocated(app, byTestId(id), { timeout, what: `[data-testid="${id}"]` });
}

/** The text of the element with that test id, or null when there is none. */
export async function textOf(app, id) {
  return app.driver.executeScript(
    'return document.querySelector(`[data-testid="${arguments[0]}"]`)?.textContent ?? null;', id);
}

/** Waits for the text of the element with that test id to be `wanted`; answers it. */
export async function waitForText(app, id, wanted, { timeout = 10_000 } = {}) {
  let last;
  await waitFor(async () => (last = await textOf(app, id)) === wanted, { timeout, what: `"${wanted}" in ${id}` })
    .catch((error) => { throw new Error(`${error.message} (last seen: ${JSON.stringify(last)})`); });
  return last;
}

/** Through the onboarding screen of a first start, with the name typed and Enter pressed. */
export async function passOnboarding(app, name) {
  const input = await app.driver.wait(async () => (await app.driver.findElements(byTestId('onboarding-name')))[0],
    10_000, 'no onboarding screen');
  await input.sendKeys(name, Key.ENTER);
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('triage-view'))).length > 0, 10_000,
    'Triage did not follow the onboarding');
}

/**
 * The app's window as the X server shows it, into e2e/artifacts/NAME.png. Taken from outside the
 * page, so it also works when the driver's own screenshot would wait for a paint that never comes.
 */
export async function windowShot(app, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  await run('import', ['-window', app.windowId, file], { timeout: 20_000 });
  return file;
}

// --- the credential store -----------------------------------------------------------------------

const TOKEN_ACCOUNT = 'oauth-token';

/** The connector's record in the session's Secret Service, parsed, or null when there is none. */
export async function keychainRecord(connectorId) {
  const secret = await run('secret-tool', ['lookup', 'service', `stillvane-${connectorId}`, 'username', TOKEN_ACCOUNT])
    .catch(() => null);
  return secret === null || secret === '' ? null : JSON.parse(secret);
}

/** How many items the Secret Service holds for the connector. */
export async function keychainItemCount(connectorId) {
  const out = await run('secret-tool', ['search', '--all', 'service', `stillvane-${connectorId}`,
    'username', TOKEN_ACCOUNT]).catch(() => '');
  return (out.match(/^\[\/.*\]$/gm) ?? []).length;
}

/**
 * Removes every connector's entry. The session keyring is shared by the whole run: an entry left
 * behind would make the next test's app sync against the real services' addresses.
 */
export async function clearKeychain() {
  for (const id of ['slack', 'outlook', 'jira']) {
    await run('secret-tool', ['clear', 'service', `stillvane-${id}`, 'username', TOKEN_ACCOUNT]).catch(() => {});
  }
}

/**
 * Stores a record under the connector's entry from outside the app, as the app stores it (same
 * attributes, so it replaces the app's own item).
 */
export function storeKeychainRecord(connectorId, record) {
  return new Promise((resolve, reject) => {
    const child = spawn('secret-tool', ['store', '--label', `${TOKEN_ACCOUNT}@stillvane-${connectorId} (e2e)`,
      'service', `stillvane-${connectorId}`, 'username', TOKEN_ACCOUNT, 'target', 'default',
      'application', 'stillvane'], { stdio: ['pipe', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${stderr.trim()}`))));
    child.stdin.end(JSON.stringify(record));
  });
}

// --- the database -------------------------------------------------------------------------------

export async function preferencesIn(home) {
  const rows = await select(home.dbFile, 'SELECT key, value FROM preferences ORDER BY key');
  return Object.fromEntries(rows.map((r) => [r.key, r.value]));
}

export async function connectionsIn(home) {
  return select(home.dbFile, 'SELECT connector_id, provider, connected_as, status FROM connections ORDER BY connector_id');
}

export async function mentionRow(home, id) {
  const [row] = await select(home.dbFile, `SELECT id, status, updated_at FROM mentions WHERE id = '${id.replaceAll("'", "''")}'`);
  return row ?? null;
}
