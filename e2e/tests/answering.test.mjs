// Slack and Outlook against the local fake services, from a first start: connected through
// Settings, the stand-in browser and the app's loopback receivers; their mentions in Triage with
// names resolved; answered, snoozed and dismissed from the drawer and kept out of Triage by later
// syncs; a refused reply shown in the drawer; an expired Outlook token refreshed once; one
// real-time notification for a poll that brings two mentions and none for a poll that brings
// nothing; the Map's thread groups. At the end no token is anywhere it must not be.
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  appOutputs, assertSameSecret, clearKeychain, browserSteps, byTestId, clickLocated, clickTestId, connectionsIn, consoleLines, databaseBytes,
  guard, keychainRecord, launch, leakedTokens, makeHome, mentionRow, passOnboarding, preferencesIn, quit,
  startFakes, storeKeychainRecord, textOf, waitForText, windowShot, withoutTokens,
} from '../lib/connected.mjs';
import { sleep, waitFor } from '../lib/proc.mjs';
import { notifications } from '../lib/records.mjs';
import { select } from '../lib/database.mjs';

let fakes;
let catcher;
let home;
let app;
const consoleSeen = [];
/** Every error line the drawer or Settings showed, for the token check at the end. */
const failureTexts = [];

before(async () => {
  await clearKeychain();
  fakes = await startFakes();
  fakes.reset();
  catcher = await startCatcher();
  home = makeHome('answering');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Zoë Rivera');
}, { timeout: 40_000 });

after(async () => {
  await quit(app, consoleSeen);
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

const SLACK_REDIRECT = 'http://127.0.0.1:17652/callback';
const OUTLOOK_REDIRECT = 'http://localhost:17653/callback';

/** Connects one source from its Settings row; answers the requests and browser steps it caused. */
async function connectFromSettings(id, connectedAs) {
  const mark = fakes.mark();
  const browserMark = browserSteps(home).length;
  await clickTestId(app, `settings-control-${id}`);
  await waitForText(app, `settings-status-${id}`, `Connected as ${connectedAs}`, { timeout: 20_000 })
    .catch(async (error) => {
      failureTexts.push(String(await textOf(app, `settings-error-${id}`)));
      throw new Error(`${error.message}; the row's error: ${await textOf(app, `settings-error-${id}`)}`);
    });
  return { requests: fakes.since(mark), steps: browserSteps(home).slice(browserMark) };
}

const bearerOf = (request) => request.headers.authorization?.replace(/^Bearer /, '');

test('Slack and Outlook connect from Settings through the browser and the app\'s loopback receivers', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-slack', 'Not connected');

  const slack = await connectFromSettings('slack', 'Acme Corp');
  assert.deepEqual(slack.steps.map((s) => s.event), ['open', 'redirect', 'done']);
  const slackCallback = new URL(slack.steps[1].location);
  assert.equal(`${slackCallback.origin}${slackCallback.pathname}`, SLACK_REDIRECT);
  assert.equal(slack.steps[2].status, 200);
  const [authorize, exchange] = slack.requests;
  assert.deepEqual(slack.requests.map((r) => `${r.service} ${r.method} ${r.path} ${r.status}`),
    ['slackWeb GET /oauth/v2/authorize 302', 'slackApi POST /api/oauth.v2.access 200']);
  assert.deepEqual(Object.keys(authorize.query),
    ['client_id', 'user_scope', 'redirect_uri', 'code_challenge', 'code_challenge_method', 'state']);
  assert.equal(authorize.query.user_scope,
    'search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write');
  assert.equal(authorize.query.state, slackCallback.searchParams.get('state'));
  // The page's own request: a form in this order, a verifier instead of a secret.
  assert.equal(exchange.headers['content-type'], 'application/x-www-form-urlencoded');
  assert.deepEqual(exchange.body.split('&').map((pair) => pair.split('=')[0]),
    ['client_id', 'redirect_uri', 'code', 'code_verifier']);
  assert.equal(exchange.form.code, slackCallback.searchParams.get('code'));
  assert.equal(exchange.headers.origin, 'stillvane://localhost');

  const outlook = await connectFromSettings('outlook', 'zoe.rivera@contoso.example');
  assert.deepEqual(outlook.steps.map((s) => s.event), ['open', 'redirect', 'done']);
  const outlookCallback = new URL(outlook.steps[1].location);
  assert.equal(`${outlookCallback.origin}${outlookCallback.pathname}`, OUTLOOK_REDIRECT);
  assert.deepEqual(outlook.requests.map((r) => `${r.service} ${r.method} ${r.path} ${r.status}`),
    ['msLogin GET /common/oauth2/v2.0/authorize 302', 'msLogin POST /common/oauth2/v2.0/token 200']);
  const [msAuthorize, msToken] = outlook.requests;
  assert.deepEqual(Object.entries(msAuthorize.query).filter(([k]) => !['state', 'code_challenge'].includes(k)), [
    ['client_id', '6731de76-14a6-49ae-97bc-6eba6914391e'],
    ['response_type', 'code'],
    ['redirect_uri', OUTLOOK_REDIRECT],
    ['response_mode', 'query'],
    ['scope', 'openid profile offline_access https://graph.microsoft.com/Mail.Read https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read'],
    ['code_challenge_method', 'S256'],
  ]);
  assert.deepEqual(Object.keys(msToken.form).sort(),
    ['client_id', 'code', 'code_verifier', 'grant_type', 'redirect_uri', 'scope']);
  assert.equal(msToken.form.grant_type, 'authorization_code');

  // The records the connects stored, with the tokens the services issued.
  const tokens = await fakes.issuedTokens();
  const slackRecord = await keychainRecord('slack');
  assertSameSecret(slackRecord.accessToken, tokens.find((t) => t.kind === 'xoxp').token, 'Slack access token');
  assert.deepEqual(withoutTokens(slackRecord), { accessToken: '[token]', userId: 'U1', teamId: 'T0ACME001' });
  const outlookRecord = await keychainRecord('outlook');
  assertSameSecret(outlookRecord.accessToken, tokens.find((t) => t.kind === 'ms-access').token, 'Outlook access token');
  assertSameSecret(outlookRecord.refreshToken, tokens.find((t) => t.kind === 'ms-refresh').token, 'Outlook refresh token');
  assert.deepEqual(Object.keys(outlookRecord), ['accessToken', 'refreshToken', 'expiresAt', 'accountEmail']);
  assert.equal(outlookRecord.accountEmail, 'zoe.rivera@contoso.example');
  const lifetime = Date.parse(outlookRecord.expiresAt) - Date.parse(msToken.at);
  assert.ok(lifetime > 3590_000 && lifetime <= 3610_000, `expires ${lifetime} ms after the exchange`);

  assert.deepEqual(await connectionsIn(home), [
    { connector_id: 'outlook', provider: 'outlook', connected_as: 'zoe.rivera@contoso.example', status: 'connected' },
    { connector_id: 'slack', provider: 'slack', connected_as: 'Acme Corp', status: 'connected' },
  ]);
  await windowShot(app, 'settings-connected');
}), { timeout: 60_000 });

/** Triage's cards as the user reads them, top to bottom. */
function triageCards() {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="triage-view"] [data-testid="mention-card"]')].map((card) => {
      const [, middle] = card.children;
      const [titleLine, snippet] = middle.children;
      return [card.dataset.mentionId, titleLine.children[0].textContent, titleLine.children[1].textContent,
        snippet.textContent];
    });`);
}

const waitForCards = (wanted, what) => waitFor(async () => {
  const ids = (await triageCards()).map(([id]) => id);
  return JSON.stringify(ids) === JSON.stringify(wanted) ? true : undefined;
}, { timeout: 10_000, what }).catch(async (error) => {
  throw new Error(`${error.message}: ${JSON.stringify((await triageCards()).map(([id]) => id))}`);
});

const SLACK = {
  // Newest first: #design's reply and parent, then #general's.
  designReply: 'slack-1714641000.000400',
  designParent: 'slack-1714640400.000300',
  generalReply: 'slack-1714554600.000200',
  generalParent: 'slack-1714554000.123456',
};
const MAIL = {
  slot: 'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZHAAA=',
  monday: 'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZGAAA=',
  signOff: 'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAD/x1AAA=',
  budget: 'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZEAAA=',
};

// Every card, newest first: names resolved in the texts (U1 is "you"), authors by their handle,
// the read mail left out.
const ALL_CARDS = [
  [SLACK.designReply, '#design', '· ann', 'Following up @you: @cho needs an answer by noon'],
  [SLACK.designParent, '#design', '· cho', '@you the new mockups are up, thoughts?'],
  [MAIL.slot, 'RE: Q3 planning', '· Ann Lee', 'Monday works. Zoë, please confirm the slot.'],
  [MAIL.monday, 'RE: Q3 planning', '· cho@contoso.example', 'Can we move the planning review to Monday?'],
  [SLACK.generalReply, '#general', '· ben.okafor', '@you and @Ann please look at the changelog section too'],
  [MAIL.signOff, 'RE: Q3 planning', '· Ann Lee', 'Zoë, the goals doc needs your sign-off before the review.'],
  [SLACK.generalParent, '#general', '· ann', '@you can you review the release notes before Friday?'],
  [MAIL.budget, 'RE: Q3 planning', '· Ben Okafor', 'Adding the budget sheet: the numbers for hiring are in tab 2.'],
];

test('after a sync Triage shows the Slack mentions with names resolved and the unread mail', guard(async () => {
  await clickTestId(app, 'nav-triage');
  await waitForCards(ALL_CARDS.map(([id]) => id), 'every mention in Triage');
  assert.deepEqual(await triageCards(), ALL_CARDS);
  assert.equal(await textOf(app, 'triage-count'), '8 things are waiting for you.');
  assert.deepEqual(await app.driver.executeScript(
    'return [...document.querySelectorAll("[data-testid^=sidebar-source-]")].map((e) => e.textContent);'),
  ['Slack', 'Outlook']);
  await windowShot(app, 'triage-slack-outlook');
}), { timeout: 30_000 });

/** Opens a card's drawer and waits for it. */
/** A look at the drawer that meets it while it is being taken out of the document looks again. */
const unlessStale = (look) => async () => {
  try {
    return await look();
  } catch (error) {
    if (error?.name === 'StaleElementReferenceError') return false;
    throw error;
  }
};

async function openDrawer(id) {
  await clickLocated(app, { css: `[data-testid="mention-card"][data-mention-id="${id}"]` });
  await app.driver.wait(unlessStale(async () => {
    const drawers = await app.driver.findElements(byTestId('mention-drawer'));
    return drawers.length === 1 && (await drawers[0].getAttribute('data-mention-id')) === id;
  }), 5000, `the drawer of ${id}`);
}

const drawerGone = () => app.driver.wait(unlessStale(async () =>
  (await app.driver.findElements(byTestId('mention-drawer'))).length === 0), 5000, 'the drawer to close');

async function typeReply(text) {
  const box = await app.driver.findElement(byTestId('drawer-reply'));
  await box.clear();
  await box.sendKeys(...text.split('\n').flatMap((line, i) => (i === 0 ? [line] : [Key.ENTER, line])));
  assert.equal(await box.getAttribute('value'), text, 'the reply box holds the typed text');
}

/** What the services received when a reply was sent: the one request, comparable. */
function replyRequest(request) {
  return { method: request.method, path: request.path, status: request.status, json: request.json };
}

const REPLIES = [
  {
    what: 'a reply inside a Slack thread goes to that thread',
    id: SLACK.generalReply,
    source: 'slack',
    text: 'Changelog looks good — thanks, Ben!',
    request: (text) => ({ method: 'POST', path: '/api/chat.postMessage', status: 200,
      json: { channel: 'C024BE91L', text, thread_ts: '1714554000.123456' } }),
  },
  {
    what: 'a reply to a Slack message outside a thread starts one under it',
    id: SLACK.designParent,
    source: 'slack',
    text: 'Love them.\nOne question on the header: can we try it darker?',
    request: (text) => ({ method: 'POST', path: '/api/chat.postMessage', status: 200,
      json: { channel: 'C05DESIGN', text, thread_ts: '1714640400.000300' } }),
  },
  {
    what: 'a reply to a mail goes to Graph under its percent-encoded id',
    id: MAIL.signOff,
    source: 'outlook',
    text: 'Signed off. Zoë',
    request: (text) => ({ method: 'POST', path: '/v1.0/me/messages/AAMkADAwATM3ZmYAZS0xMQBGAAAD%2Fx1AAA%3D/reply',
      status: 202, json: { comment: text } }),
  },
];

/** Set when a mention leaves Triage: the ids and when their status was written. */
const actedOn = [];

test('"Send reply" posts exactly the edited text to the mention\'s place and marks it done', guard(async () => {
  let remaining = ALL_CARDS.map(([id]) => id);
  for (const [index, c] of REPLIES.entries()) {
    await openDrawer(c.id);
    const card = ALL_CARDS.find(([id]) => id === c.id);
    assert.equal(await textOf(app, 'drawer-message'), `${card[2].slice(2)}${card[3]}`, `${c.what}: the message`);
    assert.equal(await textOf(app, 'drawer-send'), 'Send reply');
    if (index === 0) await windowShot(app, 'drawer');
    await typeReply(c.text);
    const mark = fakes.mark();
    await clickTestId(app, 'drawer-send');
    await drawerGone();
    const sent = fakes.since(mark).filter((r) => r.method === 'POST');
    assert.deepEqual(sent.map(replyRequest), [c.request(c.text)], c.what);
    // The body's members arrive in the order the page wrote them.
    assert.deepEqual(Object.keys(JSON.parse(sent[0].body)), Object.keys(c.request(c.text).json), `${c.what}: member order`);
    assertSameSecret(bearerOf(sent[0]), (await keychainRecord(c.source)).accessToken, `${c.what}: the stored token`);
    remaining = remaining.filter((id) => id !== c.id);
    await waitForCards(remaining, `${c.id} to leave Triage`);
    const row = await mentionRow(home, c.id);
    assert.equal(row.status, 'done', c.what);
    actedOn.push({ id: c.id, status: 'done', at: row.updated_at });
  }
}), { timeout: 40_000 });

test('Snooze and Dismiss take a mention out of Triage without a word to the service', guard(async () => {
  // Snoozed until next week, so it does not wake during the run.
  const cases = [
    { control: 'drawer-snooze', choice: 'snooze-nextWeek', id: SLACK.generalParent, status: 'snoozed' },
    { control: 'drawer-dismiss', choice: null, id: MAIL.budget, status: 'done' },
  ];
  let remaining = (await triageCards()).map(([id]) => id);
  for (const c of cases) {
    await openDrawer(c.id);
    const mark = fakes.mark();
    await clickTestId(app, c.control);
    if (c.choice) await clickTestId(app, c.choice);
    // The drawer goes on to the next mention; closing it leaves Triage to look at.
    if ((await app.driver.findElements(byTestId('mention-drawer'))).length > 0) await clickTestId(app, 'drawer-close');
    await drawerGone();
    remaining = remaining.filter((id) => id !== c.id);
    await waitForCards(remaining, `${c.id} to leave Triage`);
    const row = await mentionRow(home, c.id);
    assert.equal(row.status, c.status, c.control);
    const [{ snoozed_until: wake }] = await select(home.dbFile, `SELECT snoozed_until FROM mentions WHERE id = '${c.id}'`);
    assert.equal(wake !== null, c.status === 'snoozed', `${c.control}: a wake time only for a snooze`);
    assert.deepEqual(fakes.since(mark).filter((r) => r.method === 'POST').map((r) => r.path), [], c.control);
    actedOn.push({ id: c.id, status: c.status, at: row.updated_at });
  }
}), { timeout: 30_000 });

const STILL_WAITING = [SLACK.designReply, MAIL.slot, MAIL.monday];

test('answered, snoozed and dismissed mentions stay out of Triage after the next sync', guard(async () => {
  assert.equal(actedOn.length, 5, 'the reply, snooze and dismiss tests ran first');
  // The next sync writes every fetched mention again (a newer updated_at) and keeps its status.
  await waitFor(async () => {
    for (const { id, at } of actedOn) if ((await mentionRow(home, id)).updated_at <= at) return undefined;
    return true;
  }, { timeout: 10_000, what: 'a sync to write the acted-on mentions again' });
  for (const { id, status } of actedOn) assert.equal((await mentionRow(home, id)).status, status, id);
  // The list the sync re-read follows its writes at once.
  await sleep(500);
  await waitForCards(STILL_WAITING, 'only the untouched mentions in Triage');
}), { timeout: 20_000 });

test('a refused reply shows the service\'s error in the drawer, which stays open; nothing changes', guard(async () => {
  fakes.setScenario({ reply: 'refuse' });
  try {
    const cases = [
      { id: SLACK.designReply, error: 'not_in_channel' },
      { id: MAIL.slot, error: 'Access is denied. Check credentials and try again.' },
    ];
    for (const c of cases) {
      await openDrawer(c.id);
      await typeReply('On it.');
      await clickTestId(app, 'drawer-send');
      await waitForText(app, 'drawer-send-error', c.error);
      failureTexts.push(c.error);
      assert.equal(await textOf(app, 'drawer-send'), 'Send reply', 'the button is back for another try');
      assert.equal(await app.driver.findElement(byTestId('mention-drawer')).getAttribute('data-mention-id'), c.id);
      assert.equal(await app.driver.findElement(byTestId('drawer-reply')).getAttribute('value'), 'On it.');
      assert.equal((await mentionRow(home, c.id)).status, 'new');
      await clickTestId(app, 'drawer-close');
      await drawerGone();
    }
    await waitForCards(STILL_WAITING, 'the refused mentions still in Triage');
  } finally {
    fakes.setScenario({ reply: 'ok' });
  }
}), { timeout: 30_000 });

const isRefresh = (r) => r.path === '/common/oauth2/v2.0/token' && r.form?.grant_type === 'refresh_token';
const isInbox = (r) => r.path === '/v1.0/me/mailFolders/inbox/messages';

test('an expired Outlook token is refreshed once, before the fetch, and the new record is stored', guard(async () => {
  const stored = await keychainRecord('outlook');
  await storeKeychainRecord('outlook', { ...stored, expiresAt: new Date(Date.now() - 60_000).toISOString() });
  const mark = fakes.mark();
  // Two background polls: the first that reads the expired record refreshes, the next does not.
  await waitFor(() => fakes.since(mark).filter(isInbox).length >= 3 || undefined,
    { timeout: 15_000, what: 'three inbox fetches after the record expired' });
  const seen = fakes.since(mark).filter((r) => isRefresh(r) || isInbox(r));
  const refreshes = seen.filter(isRefresh);
  assert.equal(refreshes.length, 1, `one refresh: ${seen.map((r) => (isRefresh(r) ? 'refresh' : 'fetch')).join(', ')}`);
  const [refresh] = refreshes;
  assert.equal(refresh.status, 200);
  assertSameSecret(refresh.form.refresh_token, stored.refreshToken, 'the refresh grant');
  assert.deepEqual(Object.keys(refresh.form).sort(), ['client_id', 'grant_type', 'refresh_token', 'scope']);

  const tokens = await fakes.issuedTokens();
  // Nothing else hands out Outlook tokens meanwhile: the newest are the refresh's.
  const issuedAfter = (kind) => tokens.filter((t) => t.kind === kind).at(-1);
  const fresh = issuedAfter('ms-access');
  const afterRefresh = seen.slice(seen.indexOf(refresh) + 1);
  assert.ok(afterRefresh.length >= 1, 'a fetch follows the refresh');
  // The fetch waits for the refresh and uses its token; a fetch already running when the record
  // was replaced may still have used the old one, before the refresh.
  for (const r of afterRefresh) assertSameSecret(bearerOf(r), fresh.token, 'a fetch after the refresh');
  assert.ok(afterRefresh.every((r) => r.status === 200));

  const record = await keychainRecord('outlook');
  assertSameSecret(record.accessToken, fresh.token, 'the stored access token');
  assertSameSecret(record.refreshToken, issuedAfter('ms-refresh').token, 'the stored refresh token');
  assert.equal(record.accountEmail, 'zoe.rivera@contoso.example');
  const lifetime = Date.parse(record.expiresAt) - Date.parse(refresh.at);
  assert.ok(lifetime > 3590_000 && lifetime <= 3610_000, `expires ${lifetime} ms after the refresh`);
}), { timeout: 30_000 });

const searches = (mark) => fakes.since(mark).filter((r) => r.path === '/api/search.messages');

/** Waits for `count` complete sync rounds (a search and an inbox fetch each) after `mark`. */
async function pollRounds(mark, count) {
  await waitFor(() => (searches(mark).length >= count && fakes.since(mark).filter(isInbox).length >= count) || undefined,
    { timeout: 5000 + count * 4000, what: `${count} sync round(s)` });
}

/** A notification's body as the user reads it: the server renders markup, so it arrives escaped. */
const unescape = (body) => body.replace(/&(lt|gt|quot|apos|amp|#39);/g,
  (_, name) => ({ lt: '<', gt: '>', quot: '"', apos: "'", amp: '&', '#39': "'" })[name]);

const NEW_REPLIES = [
  { channel: 'C05DESIGN', user: 'U3', ts: '1714642200.000500', threadTs: '1714640400.000300',
    text: '<@U1> I pushed a darker header to the file' },
  { channel: 'C05DESIGN', user: 'U2', ts: '1714642800.000600', threadTs: '1714640400.000300',
    text: '<@U1> <@U3> looks great, ship it?' },
];

test('real-time and quiet hours off: a poll with two new mentions raises one notification, a poll with none raises none', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await clickTestId(app, 'cadence-realtime');
  const toggle = await app.driver.findElement(byTestId('quiet-hours-toggle'));
  assert.equal(await toggle.getAttribute('aria-checked'), 'true', 'quiet hours start on');
  await toggle.click();
  await waitFor(async () => {
    const stored = await preferencesIn(home);
    return stored.digestCadence === 'realtime' && stored.quietHoursEnabled === 'false';
  }, { timeout: 3000, what: 'real-time and quiet hours off in the database' });
  await clickTestId(app, 'nav-triage');

  // Right after a poll's search, so both messages are found by the same next poll.
  const received = notifications();
  let mark = fakes.mark();
  await pollRounds(mark, 1);
  mark = fakes.mark();
  await waitFor(() => searches(mark).length >= 1 || undefined, { timeout: 5000, what: 'a poll to search' });
  for (const message of NEW_REPLIES) await fakes.addSlackMessage(message);
  const [notification] = await received.next(1, { timeout: 10_000 });
  assert.deepEqual({ app: notification.app_name, summary: notification.summary, body: unescape(notification.body) },
    { app: 'Stillvane', summary: '2 new things need you', body: "Open Stillvane to see what's new." });

  // Two more polls that bring nothing new.
  mark = fakes.mark();
  await pollRounds(mark, 2);
  await sleep(300);
  assert.deepEqual(received.read(), [], 'nothing for polls that bring nothing');
  await waitForCards(['slack-1714642800.000600', 'slack-1714642200.000500', ...STILL_WAITING], 'the new mentions in Triage');
  assert.deepEqual((await triageCards()).slice(0, 2).map(([, , author, text]) => [author, text]),
    [['· ann', '@you @Ben Okafor looks great, ship it?'], ['· ben.okafor', '@you I pushed a darker header to the file']]);
}), { timeout: 45_000 });

test('the Map groups the waiting mentions of one Slack thread and of one mail conversation', guard(async () => {
  await clickTestId(app, 'nav-map');
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('map-thread-group'))).length === 2, 5000,
    'two thread groups');
  const layout = await app.driver.executeScript(`
    return {
      groups: [...document.querySelectorAll('[data-testid="map-thread-group"]')].map((g) =>
        [...g.querySelectorAll('[data-mention-id]')].map((c) => c.dataset.mentionId + (c.dataset.hub ? ' (hub)' : ''))),
      standalone: [...document.querySelectorAll('[data-testid="map-standalone-card"]')].map((c) => c.dataset.mentionId),
    };`);
  assert.deepEqual(layout, {
    groups: [
      // Hub first, then the rest by time; the answered parent is no longer waiting.
      [`${SLACK.designReply} (hub)`, 'slack-1714642200.000500', 'slack-1714642800.000600'],
      [`${MAIL.monday} (hub)`, MAIL.slot],
    ],
    standalone: [],
  });
  await windowShot(app, 'map-thread-groups');
}), { timeout: 20_000 });

test('no access or refresh token in the database file, the app\'s output, its console or a failure text', guard(async () => {
  const places = {
    database: databaseBytes(home),
    'app output': appOutputs.map((o) => o.text).join('\n'),
    console: [...consoleSeen, ...await consoleLines(app)].join('\n'),
    'failure texts': failureTexts.join('\n'),
  };
  assert.deepEqual(await leakedTokens(places), []);
  assert.deepEqual(catcher.requests, [], 'nothing went past the loopback services');
}));
