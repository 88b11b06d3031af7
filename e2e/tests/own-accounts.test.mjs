// The user's own app registrations in services.conf: --check-services from a terminal, the rows a
// build with placeholder ids shows, a file's ids taking over, and Cancel during a sign-in.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  byTestId, clearKeychain, clickTestId, guard, launch, makeHome, passOnboarding, quit, startFakes, textOf,
  waitForText,
} from '../lib/connected.mjs';
import { startDriven } from '../lib/driven.mjs';
import { env } from '../lib/env.mjs';
import { waitFor } from '../lib/proc.mjs';
import { openedUrls } from '../lib/records.mjs';
import { CLIENTS } from '../fake-services/config.mjs';

const APP_ID = 'app.stillvane.Stillvane';
const NOT_SET_UP = 'Not set up — add a client id (see README)';
const SOURCES = ['slack', 'outlook', 'jira'];

// Registrations of the right shape that neither the production build nor the e2e build carries.
const OWN = {
  slack: '11112222333344.55556666777788',
  microsoft: '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d',
  atlassian: 'OwnAtlassianClientId0123456789ab',
};

let app;
let fakes;
let catcher;

after(async () => {
  await quit(app);
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

/**
 * A configuration home of the test's own holding `conf` (when given) as services.conf. URLs the
 * app opens still go to the run's recorder, so no browser follows them.
 */
function configHome(name, conf) {
  const home = mkdtempSync(path.join(env.tmp, `${name}-`));
  copyFileSync(path.join(process.env.XDG_CONFIG_HOME, 'mimeapps.list'), path.join(home, 'mimeapps.list'));
  if (conf !== undefined) {
    mkdirSync(path.join(home, APP_ID), { recursive: true });
    writeFileSync(path.join(home, APP_ID, 'services.conf'), conf);
  }
  return home;
}

/** `stillvane --check-services` with that configuration home: its exit status and output. */
function checkServices(home) {
  return new Promise((resolve) => {
    const childEnv = { ...process.env, XDG_CONFIG_HOME: home };
    // It must not need a display.
    delete childEnv.DISPLAY;
    execFile(env.bin, ['--check-services'], { env: childEnv, timeout: 10_000 }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, stdout, stderr }));
  });
}

/** Whether something accepts connections on 127.0.0.1:port. */
function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const controlOf = (id) => app.driver.findElement(byTestId(`settings-control-${id}`));

test('--check-services exits 0 for a good file and 1 for a bad one, with the file and line, and no window', async () => {
  const good = configHome('check-good',
    `[slack]\nclient_id = ${OWN.slack}\n\n[microsoft]\nclient_id = ${OWN.microsoft}\n`);
  const ok = await checkServices(good);
  assert.equal(ok.status, 0, ok.stdout + ok.stderr);
  const file = path.join(good, APP_ID, 'services.conf');
  assert.deepEqual(ok.stdout.split('\n'), [
    'slack: set up (services.conf)',
    'microsoft: set up (services.conf)',
    `atlassian: not set up — no client id: set client_id under [atlassian] in ${file}; ` +
      `no relay address: set relay_url under [atlassian] in ${file}`,
    '',
  ]);

  const bad = configHome('check-bad', `[slack]\nclient_id = ${OWN.slack}\n[slack]\nclient_id = 1.2\n`
    + '[atlassian]\nrelay_url = http://relay.example.org\n');
  const refused = await checkServices(bad);
  assert.equal(refused.status, 1, refused.stdout + refused.stderr);
  const badFile = path.join(bad, APP_ID, 'services.conf');
  assert.match(refused.stdout, new RegExp(`^slack: not set up — ${badFile}:3: \\[slack\\] appears a second time \\(first at line 1\\)$`, 'm'));
  assert.match(refused.stdout, /^microsoft: not set up — no client id/m);
  assert.match(refused.stdout, /^atlassian: not set up — .*:6: relay_url "http:\/\/relay\.example\.org" must start with https:\/\//m);

  // Without a file, a build with placeholders has nothing wrong, only nothing set up.
  const none = await checkServices(configHome('check-none'));
  assert.equal(none.status, 0, none.stdout);
  assert.equal(none.stdout.split('\n').filter((line) => line.includes(': not set up — no client id')).length, 3);
});

test('a build with placeholder ids shows every source as not set up, with a disabled Connect that says why', guard(async () => {
  const home = configHome('placeholders');
  app = await startDriven({ extraEnv: { XDG_CONFIG_HOME: home } });
  await passOnboarding(app, 'Ana Lima');
  await clickTestId(app, 'nav-settings');
  const file = path.join(home, APP_ID, 'services.conf');
  for (const id of SOURCES) {
    await waitForText(app, `settings-status-${id}`, NOT_SET_UP);
    const control = await controlOf(id);
    assert.equal(await control.getText(), 'Connect');
    assert.equal(await control.getAttribute('aria-disabled'), 'true');
    const tooltip = await control.getAttribute('title');
    assert.ok(tooltip.startsWith(`${NOT_SET_UP}\nno client id: set client_id under [`), tooltip);
    assert.ok(tooltip.includes(file), tooltip);
  }
  // A click changes nothing: no sign-in starts.
  await (await controlOf('slack')).click();
  assert.equal(await textOf(app, 'settings-status-slack'), NOT_SET_UP);
  assert.equal(await textOf(app, 'settings-error-slack'), null);
  assert.equal(await textOf(app, 'settings-cancel-slack'), null);
  await quit(app);
  app = undefined;
}), { timeout: 40_000 });

test('services.conf gives a placeholder build its ids; Cancel ends the sign-in and frees the port at once', guard(async () => {
  const home = configHome('own-ids', `# mine\n[slack]\nclient_id = ${OWN.slack}\n`);
  app = await startDriven({ extraEnv: { XDG_CONFIG_HOME: home } });
  await passOnboarding(app, 'Ana Lima');
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-slack', 'Not connected');
  assert.equal(await (await controlOf('slack')).getAttribute('aria-disabled'), 'false');
  // The sources the file leaves out keep the build's placeholders.
  assert.equal(await textOf(app, 'settings-status-outlook'), NOT_SET_UP);

  const opened = openedUrls();
  for (const attempt of [1, 2]) {
    await clickTestId(app, 'settings-control-slack');
    // The sign-in page carries the file's id; nothing follows it, so the row waits for the browser.
    const [url] = await opened.next(1, { timeout: 10_000 });
    assert.equal(new URL(url).searchParams.get('client_id'), OWN.slack, `attempt ${attempt}: ${url}`);
    assert.equal(await textOf(app, 'settings-status-slack'), 'Connecting…');
    assert.ok(await listening(17652), `attempt ${attempt}: the receiver waits on its port`);

    await clickTestId(app, 'settings-cancel-slack');
    await waitForText(app, 'settings-status-slack', 'Not connected');
    assert.equal(await textOf(app, 'settings-error-slack'), null, `attempt ${attempt}: no error`);
    assert.equal(await textOf(app, 'settings-cancel-slack'), null);
    assert.equal(await listening(17652), false, `attempt ${attempt}: the port is free again`);
  }
  await quit(app);
  app = undefined;
}), { timeout: 60_000 });

test('the ids in services.conf win over the build\'s: the services that know only them connect', guard(async () => {
  await clearKeychain();
  // Services that know the file's registration and not the one the e2e build was made with.
  fakes = await startFakes({ clients: { ...CLIENTS, slack: { ...CLIENTS.slack, clientId: OWN.slack } } });
  fakes.reset();
  catcher = await startCatcher();
  const home = makeHome('own-accounts');
  mkdirSync(path.join(home.configHome, APP_ID), { recursive: true });
  writeFileSync(path.join(home.configHome, APP_ID, 'services.conf'), `[slack]\nclient_id = ${OWN.slack}\n`);
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Ana Lima');
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-slack', 'Not connected');

  const mark = fakes.mark();
  await clickTestId(app, 'settings-control-slack');
  await waitForText(app, 'settings-status-slack', 'Connected as Acme Corp', { timeout: 20_000 })
    .catch(async (error) => { throw new Error(`${error.message}; the row's error: ${await textOf(app, 'settings-error-slack')}`); });
  const [authorize, exchange] = fakes.since(mark, null).filter((r) => r.service.startsWith('slack'));
  assert.equal(authorize.query.client_id, OWN.slack);
  assert.equal(exchange.form.client_id, OWN.slack);
  await waitFor(async () => (await textOf(app, 'settings-control-slack')) === 'Disconnect', { what: 'Disconnect' });
}), { timeout: 60_000 });
