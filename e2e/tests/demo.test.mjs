// The demo runner (demo/run.sh) as a newcomer meets it, with this run's session bus standing in
// for the desktop's: Slack connected from Settings through the stand-in browser, its mentions in
// Triage, the demo's tokens kept out of the desktop's keyring, a notification and the tray icon
// reaching the desktop's bus through the bridge, and, after the tray's "Quit", nothing the runner
// started left running.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { after, test } from '../lib/harness.mjs';
import { byTestId, clickTestId, keychainItemCount, passOnboarding, textOf, waitForText } from '../lib/connected.mjs';
import { INDEX_URL } from '../lib/driven.mjs';
import { env } from '../lib/env.mjs';
import { childrenOf, freePort, isAlive, run, sleep, start, waitFor } from '../lib/proc.mjs';
import { notifications } from '../lib/records.mjs';
import * as tray from '../lib/tray.mjs';

const runnerScript = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'demo', 'run.sh');

let runner;
let driverProcess;

after(async () => {
  // Stopping the runner stops what it started; the test checks that on the tray's path.
  await runner?.stop(10_000);
  await driverProcess?.stop();
});

/** Every process below `pid`, now. */
function descendants(pid) {
  const found = [];
  for (const child of childrenOf(pid)) found.push(child, ...descendants(child));
  return found;
}

function commandOf(pid) {
  try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' '); } catch { return '?'; }
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

/** The tray items registered since `from` lines, with their owners' PIDs. */
async function newTrayItems(from) {
  const lines = readFileSync(env.trayItems, 'utf8').split('\n').filter(Boolean).slice(from);
  const items = [];
  for (const line of lines) {
    const [busName, objectPath] = line.split(' ');
    const out = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', busName]).catch(() => '');
    items.push({ busName, objectPath, pid: Number(/uint32 (\d+)/.exec(out)?.[1]) });
  }
  return items;
}

test('the demo: Slack connects in one click, its mentions show in Triage, the tray quits it and everything it started', async () => {
  const trayMark = readFileSync(env.trayItems, 'utf8').split('\n').filter(Boolean).length;
  const received = notifications();
  const inspectorPort = await freePort();
  runner = start('bash', [runnerScript, '--bin', env.fakesBin, '--automation'],
    { env: { ...process.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` } });
  const fail = (error) => { error.message += `\nthe demo runner said:\n${runner.output}`; throw error; };

  // Waits for `promise` unless the runner ends first.
  const whileRunning = (promise) => Promise.race([promise,
    runner.exited.then(({ code }) => { throw new Error(`the runner ended early, status ${code}`); })]).catch(fail);

  const runnerDir = await whileRunning(waitFor(() => /a throwaway profile in (\S+)\.\n/.exec(runner.output)?.[1],
    { timeout: 15_000, what: 'the runner to start the app' }));
  await whileRunning(waitFor(() => listening(inspectorPort), { what: 'the app to accept a driver' }));

  // A driver attached to the app the runner started (not one of its own).
  const driverPort = await freePort();
  driverProcess = start('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`]);
  await waitFor(async () => (await fetch(`http://127.0.0.1:${driverPort}/status`)).ok, { what: 'WebKitWebDriver' });
  const driver = await WebDriver.createSession(new Executor(Promise.resolve(new HttpClient(`http://127.0.0.1:${driverPort}`))),
    new Capabilities({ browserName: 'Stillvane' }));
  await driver.get(INDEX_URL);
  const app = { driver };

  await passOnboarding(app, 'Demo Newcomer');
  await clickTestId(app, 'nav-settings');
  // The runner's preferences: real-time nudges, so the next poll's newcomers are announced.
  await waitFor(async () => (await driver.findElement(byTestId('cadence-realtime')).getAttribute('aria-checked')) === 'true',
    { what: 'real-time nudges to be the chosen cadence' });
  await waitForText(app, 'settings-status-slack', 'Not connected');
  await clickTestId(app, 'settings-control-slack');
  await waitForText(app, 'settings-status-slack', 'Connected as Acme Corp', { timeout: 15_000 });

  await clickTestId(app, 'nav-triage');
  await driver.wait(async () => (await driver.findElements(byTestId('mention-card'))).length >= 4, 10_000,
    'the seeded mentions did not show in Triage');
  const triage = await textOf(app, 'triage-view');
  assert.ok(triage.includes('can you review the release notes before Friday?'), `a seeded mention in Triage: ${triage}`);

  // The token went to the demo's own keyring, on the runner's bus, and not to the desktop's.
  const demoBus = readFileSync(path.join(runnerDir, 'bus.address'), 'utf8').trim();
  const demoRecord = await run('secret-tool', ['lookup', 'service', 'stillvane-slack', 'username', 'oauth-token'],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: demoBus } });
  assert.ok(typeof JSON.parse(demoRecord).accessToken === 'string', 'the Slack record in the demo keyring');
  assert.equal(await keychainItemCount('slack'), 0, 'a demo token in the desktop keyring');

  // The runner's newcomers, announced on the desktop's notification server by the next poll.
  const [note] = await received.next(1, { timeout: 15_000 }).catch(fail);
  assert.match(note.summary, /^\d+ new things? needs? you$/);
  assert.equal(note.desktop_entry, 'app.stillvane.Stillvane');

  const started = descendants(runner.pid);
  const appPid = started.find((pid) => commandOf(pid).startsWith(env.fakesBin));
  assert.ok(appPid, `the app among the runner's processes: ${started.map(commandOf).join('; ')}`);
  assert.ok(await listening(18081), 'the fake services run');

  // The tray item on the desktop's bus, owned by the runner's bridge; its "Quit" ends the demo.
  const [item] = await waitFor(async () => {
    const mine = (await newTrayItems(trayMark)).filter((i) => started.includes(i.pid));
    return mine.length > 0 ? mine : undefined;
  }, { what: 'the demo tray item on the desktop bus' });
  assert.equal(await tray.property(item, 'Title'), 'Stillvane');
  await tray.clickItem(item, 'Quit');

  const result = await Promise.race([runner.exited, sleep(10_000).then(() => 'still running')]);
  assert.deepEqual(result, { code: 0, signal: null }, runner.output);
  // The app's web processes notice its end on their own, a moment later.
  await waitFor(() => !started.some(isAlive), { timeout: 5000, what: 'the demo processes to end' })
    .catch(() => assert.deepEqual(started.filter(isAlive).map(commandOf), [], 'processes the demo started are still running'));
  assert.equal(await listening(18081), false, 'the fake services still listen');
  assert.equal(existsSync(runnerDir), false, 'the runner’s temporary directory is still there');
}, { timeout: 45_000 });
