// Jira & Confluence connected through the real stillvane-relay: the page's exchange reaches the
// relay on the address the e2e build knows, the relay adds the app's id and secret and asks the
// fake Atlassian's token endpoint, and Atlassian's answer, good or bad, reaches the connector as it
// came. The relay's log names the exchange and none of the code, the tokens or the secret.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  assertSameSecret, browserSteps, clearKeychain, clickTestId, connectionsIn, guard, keychainRecord, launch,
  leakedTokens, makeHome, passOnboarding, quit, startFakes, textOf, waitForText,
} from '../lib/connected.mjs';
import { start, waitFor } from '../lib/proc.mjs';
import { CLIENTS, DEFAULT_PORTS, HOST } from '../fake-services/config.mjs';
import { ATLASSIAN_CLIENT_SECRET } from '../fake-services/server.mjs';

const JIRA_REDIRECT = 'http://localhost:17654/callback';
const LOG_LINE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z client=127\.0\.0\.1 outcome=(\S+) upstream=(\S+)$/;

let fakes;
let relay;
let catcher;
let home;
let app;

function relayBin() {
  const bin = process.env.STILLVANE_RELAY_BIN;
  if (!bin) throw new Error('no stillvane-relay beside the app binary: build it, or set STILLVANE_RELAY_BIN');
  return bin;
}

/** The relay's per-request lines so far, as "outcome upstream". */
function relayLines() {
  return relay.output.split('\n').filter((line) => line && !line.startsWith('stillvane-relay:')).map((line) => {
    const m = LOG_LINE.exec(line);
    return m ? `${m[1]} ${m[2]}` : `unreadable: ${line}`;
  });
}

before(async () => {
  await clearKeychain();
  // The real relay takes the fake relay's port, which the e2e build's page sends its exchange to.
  fakes = await startFakes({ ports: { ...DEFAULT_PORTS, relay: 0 } });
  fakes.reset();
  relay = start(relayBin(), [], {
    env: {
      STILLVANE_RELAY_CLIENT_ID: CLIENTS.atlassian.clientId,
      STILLVANE_RELAY_CLIENT_SECRET: ATLASSIAN_CLIENT_SECRET,
      STILLVANE_RELAY_LISTEN: `${HOST}:${DEFAULT_PORTS.relay}`,
      STILLVANE_RELAY_TOKEN_ENDPOINT: `${fakes.origins.atlassianAuth}/oauth/token`,
    },
  });
  await waitFor(() => relay.output.includes(`listening on http://${HOST}:${DEFAULT_PORTS.relay}\n`),
    { what: `the relay to listen (it said: ${relay.output})` });
  catcher = await startCatcher();
  home = makeHome('relay');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Sam Rivera');
}, { timeout: 40_000 });

after(async () => {
  await quit(app);
  await clearKeychain();
  await catcher?.close();
  await relay?.stop();
  await fakes?.close();
});

test('Jira & Confluence connects through stillvane-relay, which adds the app\'s credentials and hands back Atlassian\'s tokens', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-jira', 'Not connected');
  const mark = fakes.mark();
  await clickTestId(app, 'settings-control-jira');
  await waitForText(app, 'settings-status-jira', 'Connected as acme', { timeout: 20_000 });
  assert.equal(await textOf(app, 'settings-error-jira'), null);

  // The fake relay saw nothing: the exchange went through the real one to the token endpoint.
  const calls = fakes.since(mark).map((r) => `${r.service} ${r.method} ${r.path} ${r.status}`);
  assert.deepEqual(calls, [
    'atlassianAuth GET /authorize 302',
    'atlassianAuth POST /oauth/token 200',
    'atlassianApi GET /oauth/token/accessible-resources 200',
  ]);
  const code = new URL(browserSteps(home)[1].location).searchParams.get('code');
  const [exchange] = fakes.since(mark, 'atlassianAuth').filter((r) => r.path === '/oauth/token');
  assert.deepEqual(Object.keys(exchange.json).sort(), ['client_id', 'client_secret', 'code', 'grant_type', 'redirect_uri']);
  assert.deepEqual({ ...exchange.json, client_secret: '[secret]' }, {
    grant_type: 'authorization_code', client_id: CLIENTS.atlassian.clientId, client_secret: '[secret]',
    code, redirect_uri: JIRA_REDIRECT,
  });
  assertSameSecret(exchange.json.client_secret, ATLASSIAN_CLIENT_SECRET, 'the secret the relay sent');
  assert.match(exchange.headers['content-type'], /^application\/json/);

  // What Atlassian issued is what the app keeps.
  const tokens = await fakes.issuedTokens();
  const record = await keychainRecord('jira');
  assertSameSecret(record.accessToken, tokens.find((t) => t.kind === 'atl-access').token, 'the stored access token');
  assertSameSecret(record.refreshToken, tokens.find((t) => t.kind === 'atl-refresh').token, 'the stored refresh token');
  assert.deepEqual(await connectionsIn(home),
    [{ connector_id: 'jira', provider: 'jira', connected_as: 'acme', status: 'connected' }]);

  // One line for the exchange, and no code, token or secret in the log.
  assert.deepEqual(relayLines(), ['forwarded 200']);
  assert.deepEqual(await leakedTokens({ relayLog: relay.output }), []);
  assert.ok(!relay.output.includes(code), 'the code is not in the relay\'s log');
  assert.ok(!relay.output.includes(ATLASSIAN_CLIENT_SECRET), 'the secret is not in the relay\'s log');
}), { timeout: 40_000 });

test('a code Atlassian refuses comes back through the relay as the connect failure, and nothing is stored', guard(async () => {
  await clickTestId(app, 'settings-control-jira');
  await waitForText(app, 'settings-status-jira', 'Not connected');
  fakes.setScenario({ exchange: 'refuse' });
  const mark = fakes.mark();
  await clickTestId(app, 'settings-control-jira');
  await waitForText(app, 'settings-error-jira', 'Invalid authorization code', { timeout: 20_000 });
  assert.equal(await textOf(app, 'settings-status-jira'), 'Not connected');
  assert.deepEqual(fakes.since(mark).map((r) => `${r.service} ${r.method} ${r.path} ${r.status}`), [
    'atlassianAuth GET /authorize 302',
    'atlassianAuth POST /oauth/token 403',
  ]);
  assert.equal(await keychainRecord('jira'), null);
  assert.deepEqual(await connectionsIn(home), []);
  assert.deepEqual(relayLines(), ['forwarded 200', 'forwarded 403']);
  assert.ok(!relay.output.includes(ATLASSIAN_CLIENT_SECRET), 'the secret is not in the relay\'s log');
}), { timeout: 40_000 });
