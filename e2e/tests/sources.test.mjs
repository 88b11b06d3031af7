// Settings against the local fake services: Jira & Confluence connected through the stand-in
// browser, the relay and the sites endpoint, its record in the session's credential store and
// nowhere else, and disconnected again; cadence and quiet hours written at once and read back
// after a restart; and the sync rounds that start-up and a choice of Triage make.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  appOutputs, assertSameSecret, clearKeychain, browserSteps, byTestId, clickTestId, connectionsIn, consoleLines, databaseBytes, guard,
  keychainItemCount, keychainRecord, launch, leakedTokens, makeHome, passOnboarding, preferencesIn, quit,
  startFakes, storeKeychainRecord, textOf, waitForText, windowShot, withoutTokens,
} from '../lib/connected.mjs';
import { sleep, waitFor } from '../lib/proc.mjs';

let fakes;
let catcher;
let home;
let app;
const consoleSeen = [];

before(async () => {
  await clearKeychain();
  fakes = await startFakes();
  fakes.reset();
  catcher = await startCatcher();
  home = makeHome('sources');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Sam Rivera');
}, { timeout: 40_000 });

after(async () => {
  await quit(app, consoleSeen);
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

const JIRA_REDIRECT = 'http://localhost:17654/callback';

test('Jira & Confluence connects from Settings: "Connected as" the site, the record in the credential store only', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-jira', 'Not connected');
  const mark = fakes.mark();
  await clickTestId(app, 'settings-control-jira');
  await waitForText(app, 'settings-status-jira', 'Connected as acme', { timeout: 20_000 });
  assert.equal(await textOf(app, 'settings-control-jira'), 'Disconnect');
  assert.equal(await textOf(app, 'settings-error-jira'), null);

  // The browser went to the authorize page and was sent on to the app's receiver, which answered it.
  const steps = browserSteps(home);
  const [authorize] = fakes.since(mark, 'atlassianAuth');
  assert.deepEqual(steps.map((s) => s.event), ['open', 'redirect', 'done']);
  assert.equal(steps[0].url, `${fakes.origins.atlassianAuth}/authorize?${authorize.rawQuery}`);
  assert.match(steps[1].location, /^http:\/\/localhost:17654\/callback\?code=atlassian-code-[^&]+&state=/);
  assert.equal(steps[2].status, 200);
  assert.match(steps[2].body, /Connected — you can close this tab and go back to Stillvane\./);

  // One authorize page, one exchange through the relay with nothing that identifies the user, one sites lookup.
  const calls = fakes.since(mark).map((r) => `${r.service} ${r.method} ${r.path} ${r.status}`);
  assert.deepEqual(calls, [
    'atlassianAuth GET /authorize 302',
    'relay POST /jira/token 200',
    'atlassianApi GET /oauth/token/accessible-resources 200',
  ]);
  const state = new URL(steps[1].location).searchParams.get('state');
  assert.deepEqual(Object.entries(authorize.query), [
    ['audience', 'api.atlassian.com'],
    ['client_id', 'Xb3kL9mQ2vR7tY4wZ8nP1cF6hJ0dS5gA'],
    ['scope', 'offline_access read:jira-work read:jira-user read:confluence-content.summary read:confluence-user'],
    ['redirect_uri', JIRA_REDIRECT],
    ['state', state],
    ['response_type', 'code'],
    ['prompt', 'consent'],
  ]);
  const [exchange] = fakes.since(mark, 'relay');
  const code = new URL(steps[1].location).searchParams.get('code');
  assert.deepEqual(exchange.json, { grant_type: 'authorization_code', code, redirect_uri: JIRA_REDIRECT });
  // As the page wrote it, member order included, from the page through the bridge to the wire.
  assert.deepEqual(Object.keys(JSON.parse(exchange.body)), ['grant_type', 'code', 'redirect_uri']);
  assert.equal(exchange.headers.authorization, undefined);

  // The record is in the session's Secret Service, readable by any client, with the issued tokens.
  const tokens = await fakes.issuedTokens();
  const access = tokens.find((t) => t.kind === 'atl-access');
  const refresh = tokens.find((t) => t.kind === 'atl-refresh');
  const [sites] = fakes.since(mark, 'atlassianApi');
  assertSameSecret(sites.headers.authorization?.replace(/^Bearer /, ''), access.token, 'the sites lookup bearer');
  assert.equal(await keychainItemCount('jira'), 1);
  const record = await keychainRecord('jira');
  assertSameSecret(record.accessToken, access.token, 'the stored access token');
  assertSameSecret(record.refreshToken, refresh.token, 'the stored refresh token');
  assert.deepEqual(Object.keys(record), ['accessToken', 'refreshToken', 'expiresAt', 'cloudId', 'siteName']);
  assert.deepEqual(withoutTokens(record), {
    accessToken: '[token]', refreshToken: '[token]', expiresAt: record.expiresAt,
    cloudId: '1324a887-45db-1bf4-1e99-ef0ff456d421', siteName: 'acme',
  });
  // An hour from the exchange, as the relay said.
  const expiresIn = Date.parse(record.expiresAt) - Date.parse(exchange.at);
  assert.ok(expiresIn > 3590_000 && expiresIn <= 3610_000, `expires ${expiresIn} ms after the exchange`);

  // The database knows the connection and nothing secret.
  assert.deepEqual(await connectionsIn(home),
    [{ connector_id: 'jira', provider: 'jira', connected_as: 'acme', status: 'connected' }]);
  assert.deepEqual(await leakedTokens({ database: databaseBytes(home) }), []);

  // The sidebar's sources are read again at the next choice of a view.
  await clickTestId(app, 'nav-triage');
  await waitFor(async () => (await textOf(app, 'sidebar-source-jira')) === 'Jira & Confluence',
    { what: 'the sidebar to list Jira & Confluence' });
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-jira', 'Connected as acme');
  await windowShot(app, 'settings-jira-connected');
}), { timeout: 40_000 });

test('Disconnect removes the credential-store item and the connection row', guard(async () => {
  await clickTestId(app, 'settings-control-jira');
  await waitForText(app, 'settings-status-jira', 'Not connected');
  assert.equal(await textOf(app, 'settings-control-jira'), 'Connect');
  assert.equal(await keychainItemCount('jira'), 0);
  assert.equal(await keychainRecord('jira'), null);
  assert.deepEqual(await connectionsIn(home), []);
  await clickTestId(app, 'nav-triage');
  await waitFor(async () => (await app.driver.findElements(byTestId('sidebar-source-jira'))).length === 0,
    { what: 'Jira & Confluence to leave the sidebar' });
}));

/** What the Settings view shows for the cadence and quiet hours. */
function shownPreferences() {
  return app.driver.executeScript(`
    const q = (id) => document.querySelector('[data-testid="' + id + '"]');
    return {
      cadence: [...document.querySelectorAll('[data-testid^="cadence-"][role="radio"]')]
        .filter((e) => e.getAttribute('aria-checked') === 'true').map((e) => e.dataset.testid),
      quiet: q('quiet-hours-toggle').getAttribute('aria-checked'),
      title: q('quiet-hours-title').textContent,
      start: q('quiet-hours-start')?.value ?? null,
      end: q('quiet-hours-end')?.value ?? null,
    };`);
}

/** Sets a time field as the user's edit does: its value, then the input event React listens for. */
function setTime(id, value) {
  return app.driver.executeScript(`
    const input = document.querySelector('[data-testid="' + arguments[0] + '"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
    input.dispatchEvent(new Event('input', { bubbles: true }));`, id, value);
}

test('cadence and quiet-hours changes are in the database at once and are shown again after a restart', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await waitFor(async () => (await shownPreferences()).cadence[0] === 'cadence-twice_daily',
    { what: 'the stored (default) cadence' });
  assert.deepEqual(await preferencesIn(home), { userName: 'Sam Rivera' }, 'nothing but the name before a change');

  // Each change, then the stored preferences as they must be right after it.
  const steps = [
    { what: 'once-daily digest', act: () => clickTestId(app, 'cadence-once_daily'),
      stored: { digestCadence: 'once_daily' } },
    { what: 'quiet hours start', act: () => setTime('quiet-hours-start', '22:30'),
      stored: { quietHoursStart: '22:30' } },
    { what: 'quiet hours end', act: () => setTime('quiet-hours-end', '06:15'),
      stored: { quietHoursEnd: '06:15' } },
    { what: 'quiet hours off', act: () => clickTestId(app, 'quiet-hours-toggle'),
      stored: { quietHoursEnabled: 'false' } },
    { what: 'quiet hours on again', act: () => clickTestId(app, 'quiet-hours-toggle'),
      stored: { quietHoursEnabled: 'true' } },
    { what: 'real-time nudges', act: () => clickTestId(app, 'cadence-realtime'),
      stored: { digestCadence: 'realtime' } },
  ];
  let expected = { userName: 'Sam Rivera' };
  for (const step of steps) {
    await step.act();
    expected = { ...expected, ...step.stored };
    // "At once": no save button, no leaving the view; a moment for the write to land.
    let stored;
    await waitFor(async () => JSON.stringify(stored = await preferencesIn(home)) === JSON.stringify(sortKeys(expected)),
      { timeout: 3000, what: `the database after ${step.what}` })
      .catch((error) => { throw new Error(`${error.message}: ${JSON.stringify(stored)}`); });
  }
  const shown = { cadence: ['cadence-realtime'], quiet: 'true', title: '10:30 PM – 6:15 AM', start: '22:30', end: '06:15' };
  assert.deepEqual(await shownPreferences(), shown);

  await quit(app, consoleSeen);
  app = await launch(home, { catcher });
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('triage-view'))).length > 0, 10_000);
  await clickTestId(app, 'nav-settings');
  await waitFor(async () => (await shownPreferences()).cadence[0] === 'cadence-realtime',
    { what: 'the stored cadence after the restart' });
  assert.deepEqual(await shownPreferences(), shown);
  assert.deepEqual(await preferencesIn(home), sortKeys(expected));
}), { timeout: 40_000 });

function sortKeys(object) {
  return Object.fromEntries(Object.entries(object).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

/** The requests of one sync round as the services saw them, in a comparable form. */
function roundOf(requests) {
  return requests.map((r) => {
    if (r.path === '/api/search.messages') return `search.messages ${r.rawQuery}`;
    if (r.path === '/api/users.info') return `users.info ${r.rawQuery}`;
    if (r.path === '/v1.0/me/mailFolders/inbox/messages') return `graph messages ${r.rawQuery}`;
    return `${r.service} ${r.method} ${r.path}`;
  }).sort();
}

const SEARCH = 'search.messages query=%3C%40U1%3E&sort=timestamp&count=20';
const GRAPH = 'graph messages %24filter=receivedDateTime+ge+1900-01-01T00%3A00%3A00Z+and+isRead+eq+false'
  + '&%24orderby=receivedDateTime+desc&%24top=20&%24select=id%2Csubject%2Cfrom%2CbodyPreview%2CwebLink%2CreceivedDateTime%2CconversationId';
// One round: a search, one look-up per other user mentioned (U2 and U4; U1 is the user), the inbox.
const ROUND = [GRAPH, SEARCH, 'users.info user=U2', 'users.info user=U4'].sort();

test('start-up syncs every stored source once; a choice of Triage syncs again, Map and Settings do not', guard(async () => {
  // Connected sources, as a finished connect leaves them: records in the credential store.
  const slack = await fakes.admin('POST', 'token', { service: 'slack' });
  const outlook = await fakes.admin('POST', 'token', { service: 'outlook' });
  await storeKeychainRecord('slack', slack);
  await storeKeychainRecord('outlook', {
    accessToken: outlook.accessToken, refreshToken: outlook.refreshToken,
    expiresAt: new Date(Date.now() + 3599_000).toISOString(), accountEmail: outlook.accountEmail,
  });
  await quit(app, consoleSeen);
  const mark = fakes.mark();
  const started = Date.now();
  app = await launch(home, { catcher });

  // The start-up round comes before the first background poll, one interval after mount.
  const first = await waitFor(() => {
    const seen = fakes.since(mark);
    return seen.length >= ROUND.length ? seen : undefined;
  }, { what: 'the start-up round' });
  const startup = first.slice(0, ROUND.length);
  assert.deepEqual(roundOf(startup), ROUND);
  for (const r of startup) {
    const token = r.service === 'graph' ? outlook.accessToken : slack.accessToken;
    assertSameSecret(r.headers.authorization?.replace(/^Bearer /, ''), token, `${r.path}: the stored token`);
  }
  const searches = () => fakes.since(mark).filter((r) => r.path === '/api/search.messages');

  // The first poll tells when the timer fires; every choice is made between two of its runs.
  const poll = await waitFor(() => searches()[1], { timeout: 10_000, what: 'the first background poll' });
  const pollAt = Date.parse(poll.at);
  assert.ok(pollAt - started > 2000, 'the poll waits an interval after start-up');
  await sleep(Math.max(0, pollAt + 700 - Date.now()));
  const beforeChoices = fakes.mark();
  await clickTestId(app, 'nav-map');
  await clickTestId(app, 'map-switch-triage');
  await clickTestId(app, 'nav-settings');
  await sleep(300);
  assert.deepEqual(fakes.since(beforeChoices).map((r) => r.path), [], 'Map, its switch and Settings sync nothing');
  const clicked = Date.now();
  await clickTestId(app, 'nav-triage');
  const triage = await waitFor(() => {
    const seen = fakes.since(beforeChoices);
    return seen.length >= ROUND.length ? seen.slice(0, ROUND.length) : undefined;
  }, { timeout: 2000, what: 'the round of the Triage choice' });
  assert.deepEqual(roundOf(triage), ROUND);
  assert.ok(Date.parse(triage[0].at) >= clicked - 5 && Date.parse(triage[0].at) < pollAt + 3000,
    `the round came from the click, before the next poll (${Date.parse(triage[0].at) - pollAt} ms after the poll)`);
}), { timeout: 40_000 });

test('no token in the database file, the app\'s output or its console', guard(async () => {
  const places = {
    database: databaseBytes(home),
    'app output': appOutputs.map((o) => o.text).join('\n'),
    console: [...consoleSeen, ...await consoleLines(app)].join('\n'),
  };
  assert.deepEqual(await leakedTokens(places), []);
  assert.deepEqual(catcher.requests, [], 'nothing went past the loopback services');
}));
