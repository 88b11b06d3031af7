// The whole app as a newcomer meets it, in one sitting: a first start on a fresh profile, the
// name asked for, Slack, Outlook and Jira & Confluence connected from Settings against the fake
// services, mentions answered, snoozed and dismissed, the Map, a gentler cadence and quiet hours,
// the window closed while the tray keeps polling and a notification still arrives, the same page
// brought back from the tray, and "Quit" ending the process with status 0. Every screen is saved
// as e2e/artifacts/mission-NN-<screen>.png, taken from the X server as the user would see it.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { after, before, test } from '../lib/harness.mjs';
import { launchAttached, screenShot } from '../lib/attached.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { artifactsDir } from '../lib/env.mjs';
import {
  byTestId, clearKeychain, clickLocated, clickTestId, connectionsIn, databaseBytes, guard, keychainRecord, leakedTokens,
  makeHome, mentionRow, preferencesIn, startFakes, textOf, waitForText,
} from '../lib/connected.mjs';
import { isAlive, sleep, waitFor } from '../lib/proc.mjs';
import { notifications } from '../lib/records.mjs';
import * as tray from '../lib/tray.mjs';
import * as x11 from '../lib/x11.mjs';

let fakes;
let catcher;
let home;
let app;
let shot = 0;

/** The next numbered screenshot of the mission. */
const screen = (name) => screenShot(`mission-${String(++shot).padStart(2, '0')}-${name}`, app.windowId);

before(async () => {
  // A screen added or dropped renumbers the shots: the last run's must not linger among them.
  mkdirSync(artifactsDir, { recursive: true });
  for (const file of readdirSync(artifactsDir, { withFileTypes: true }).filter((f) => /^mission-\d+-.*\.png$/.test(f.name))) {
    rmSync(path.join(artifactsDir, file.name));
  }
  await clearKeychain();
  fakes = await startFakes();
  fakes.reset();
  catcher = await startCatcher();
  home = makeHome('mission');
}, { timeout: 20_000 });

after(async () => {
  await app?.close();
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

const NAME = 'Sam Rivera';

function greeting(hour) {
  const part = hour < 12 ? 'morning' : hour < 18 ? 'afternoon' : 'evening';
  return `Good ${part}, ${NAME}`;
}

/** The greeting line of Triage, checked against the hour before and after it was read. */
async function assertGreeting() {
  const before = new Date().getHours();
  const shown = await app.driver.executeScript(
    'return document.querySelector(\'[data-testid="triage-view"] h1\')?.textContent;');
  assert.ok([greeting(before), greeting(new Date().getHours())].includes(shown), `greeting: ${shown}`);
}

test('mission: a first start asks for a name, then shows an empty Triage', guard(async () => {
  app = await launchAttached(home, { catcher });
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('onboarding-name'))).length > 0, 10_000,
    'no onboarding screen on a fresh profile');
  const onboarding = await textOf(app, 'onboarding');
  assert.ok(onboarding.includes('Welcome to Stillvane'), onboarding);
  assert.ok(onboarding.includes('What should we call you? This stays on your device — Stillvane has no account or sign-in.'), onboarding);
  assert.equal(await app.driver.findElement(byTestId('onboarding-name')).getAttribute('placeholder'), 'Your name');
  await app.driver.findElement(byTestId('onboarding-name')).sendKeys(NAME);
  await screen('onboarding');

  // Enter submits what was typed.
  await app.driver.findElement(byTestId('onboarding-name')).sendKeys(Key.ENTER);
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('triage-view'))).length > 0, 10_000,
    'Triage did not follow the onboarding');
  await waitForText(app, 'user-name', NAME);
  assert.equal(await textOf(app, 'user-initials'), 'SR');
  await waitForText(app, 'triage-count', '0 things are waiting for you.');
  assert.ok((await textOf(app, 'triage-view')).includes('Nothing needs you right now.'));
  await assertGreeting();
  assert.deepEqual(await preferencesIn(home), { userName: NAME });
  await screen('triage-empty');

  // Nothing to draw yet: the Map says so above its legend, and its switch goes back to Triage.
  await clickTestId(app, 'nav-map');
  await waitForText(app, 'map-empty',
    "Nothing to map yet — once a few mentions share a Slack thread, they'll show up here connected.");
  assert.equal(await textOf(app, 'map-legend'), 'LegendSlackOutlookJira / ConfluenceDashed = nothing linked');
  await screen('map-empty');
  await clickTestId(app, 'map-switch-triage');
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('triage-view'))).length > 0, 5000,
    'the switch did not show Triage');
}), { timeout: 30_000 });

/** Connects one source from its Settings row and waits for its "Connected as" line. */
async function connect(id, connectedAs) {
  await waitForText(app, `settings-status-${id}`, 'Not connected');
  assert.equal(await textOf(app, `settings-control-${id}`), 'Connect');
  await clickTestId(app, `settings-control-${id}`);
  await waitForText(app, `settings-status-${id}`, `Connected as ${connectedAs}`, { timeout: 20_000 })
    .catch(async (error) => { throw new Error(`${error.message}; the row's error: ${await textOf(app, `settings-error-${id}`)}`); });
  assert.equal(await textOf(app, `settings-control-${id}`), 'Disconnect');
}

test('mission: Slack, Outlook and Jira & Confluence connect from Settings through the browser', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'settings-status-jira', 'Not connected');
  await screen('settings-not-connected');
  await connect('slack', 'Acme Corp');
  await connect('outlook', 'zoe.rivera@contoso.example');
  await connect('jira', 'acme');
  assert.deepEqual((await connectionsIn(home)).map((c) => `${c.connector_id} ${c.connected_as} ${c.status}`),
    ['jira acme connected', 'outlook zoe.rivera@contoso.example connected', 'slack Acme Corp connected']);
  for (const id of ['slack', 'outlook', 'jira']) assert.ok(await keychainRecord(id), `${id}: a credential-store record`);
  await screen('settings-connected');
}), { timeout: 50_000 });

/** Triage's cards top to bottom: [id, title, "· author"]. */
function triageCards() {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="triage-view"] [data-testid="mention-card"]')].map((card) => {
      const titleLine = card.children[1].children[0];
      return [card.dataset.mentionId, titleLine.children[0].textContent, titleLine.children[1].textContent];
    });`);
}

async function waitForCardIds(wanted, what) {
  let seen;
  await waitFor(async () => JSON.stringify(seen = (await triageCards()).map(([id]) => id)) === JSON.stringify(wanted),
    { timeout: 10_000, what }).catch((error) => { throw new Error(`${error.message}: ${JSON.stringify(seen)}`); });
}

const SLACK = {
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
const ALL = [SLACK.designReply, SLACK.designParent, MAIL.slot, MAIL.monday, SLACK.generalReply, MAIL.signOff,
  SLACK.generalParent, MAIL.budget];

async function openDrawer(id) {
  await clickLocated(app, { css: `[data-testid="mention-card"][data-mention-id="${id}"]` });
  await app.driver.wait(async () => {
    const drawers = await app.driver.findElements(byTestId('mention-drawer'));
    return drawers.length === 1 && (await drawers[0].getAttribute('data-mention-id')) === id;
  }, 5000, `the drawer of ${id}`);
}

const drawerGone = () => app.driver.wait(async () =>
  (await app.driver.findElements(byTestId('mention-drawer'))).length === 0, 5000, 'the drawer to close');

test('mission: Triage lists the mentions; a reply, a snooze and a dismiss each take one away', guard(async () => {
  await clickTestId(app, 'nav-triage');
  await waitForCardIds(ALL, 'every mention in Triage');
  await waitForText(app, 'triage-count', '8 things are waiting for you.');
  assert.deepEqual(await app.driver.executeScript(
    'return [...document.querySelectorAll("[data-testid^=sidebar-source-]")].map((e) => e.textContent);'),
  ['Slack', 'Outlook', 'Jira & Confluence']);
  await screen('triage');

  // Open: the message in full, an empty reply box.
  await openDrawer(SLACK.generalReply);
  assert.equal(await textOf(app, 'drawer-message'), 'ben.okafor@you and @Ann please look at the changelog section too');
  assert.equal(await textOf(app, 'drawer-send'), 'Send reply');
  assert.equal(await textOf(app, 'drawer-snooze'), 'Snooze');
  assert.equal(await textOf(app, 'drawer-dismiss'), 'Dismiss');
  const box = await app.driver.findElement(byTestId('drawer-reply'));
  assert.equal(await box.getAttribute('value'), '');
  const reply = 'Changelog looks good — thanks, Ben!';
  await box.sendKeys(reply);
  await screen('drawer');

  // Reply: exactly the typed text goes to the thread, and the mention is done.
  const mark = fakes.mark();
  await clickTestId(app, 'drawer-send');
  await drawerGone();
  const posted = fakes.since(mark).filter((r) => r.method === 'POST');
  assert.deepEqual(posted.map((r) => [r.path, r.status, r.json]),
    [['/api/chat.postMessage', 200, { channel: 'C024BE91L', text: reply, thread_ts: '1714554000.123456' }]]);
  let waiting = ALL.filter((id) => id !== SLACK.generalReply);
  await waitForCardIds(waiting, 'the answered mention to leave Triage');

  // Snooze and dismiss: out of Triage, nothing sent.
  // A snooze is chosen in its menu (next week, so nothing wakes during the run); the drawer then
  // goes on to the next mention, and is closed.
  for (const [control, id, status] of [['drawer-snooze', SLACK.designReply, 'snoozed'], ['drawer-dismiss', MAIL.budget, 'done']]) {
    await openDrawer(id);
    const before = fakes.mark();
    await clickTestId(app, control);
    if (control === 'drawer-snooze') await clickTestId(app, 'snooze-nextWeek');
    if ((await app.driver.findElements(byTestId('mention-drawer'))).length > 0) await clickTestId(app, 'drawer-close');
    await drawerGone();
    waiting = waiting.filter((w) => w !== id);
    await waitForCardIds(waiting, `${id} to leave Triage`);
    assert.equal((await mentionRow(home, id)).status, status, control);
    assert.deepEqual(fakes.since(before).filter((r) => r.method === 'POST'), [], `${control} sends nothing`);
  }
  assert.equal((await mentionRow(home, SLACK.generalReply)).status, 'done');
  await waitForText(app, 'triage-count', '5 things are waiting for you.');
  await screen('triage-after-actions');
}), { timeout: 40_000 });

test('mission: the Map shows the mail conversation as a group and the lone Slack mentions dashed', guard(async () => {
  await clickTestId(app, 'nav-map');
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('map-thread-group'))).length === 1, 5000,
    'one thread group');
  const layout = await app.driver.executeScript(`
    return {
      groups: [...document.querySelectorAll('[data-testid="map-thread-group"]')].map((g) =>
        [...g.querySelectorAll('[data-mention-id]')].map((c) => c.dataset.mentionId + (c.dataset.hub ? ' (hub)' : ''))),
      standalone: [...document.querySelectorAll('[data-testid="map-standalone-card"]')].map((c) => c.dataset.mentionId),
    };`);
  assert.deepEqual(layout, {
    // Earliest first, hub on top; each Slack thread has one waiting mention left, newest thread first.
    groups: [[`${MAIL.signOff} (hub)`, MAIL.monday, MAIL.slot]],
    standalone: [SLACK.designParent, SLACK.generalParent],
  });
  const view = await textOf(app, 'map-view');
  assert.ok(view.startsWith('MapMentions grouped by Slack thread — most things stand alone.'), view);
  await screen('map');
}), { timeout: 20_000 });

/** Sets a time field as the user's edit does: its value, then the input event React listens for. */
function setTime(id, value) {
  return app.driver.executeScript(`
    const input = document.querySelector('[data-testid="' + arguments[0] + '"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
    input.dispatchEvent(new Event('input', { bubbles: true }));`, id, value);
}

test('mission: real-time nudges and other quiet hours, then quiet hours off, saved at once', guard(async () => {
  await clickTestId(app, 'nav-settings');
  await waitForText(app, 'quiet-hours-title', '9:00 PM – 8:00 AM');
  await clickTestId(app, 'cadence-realtime');
  await setTime('quiet-hours-start', '22:30');
  await setTime('quiet-hours-end', '06:15');
  await waitForText(app, 'quiet-hours-title', '10:30 PM – 6:15 AM');
  assert.equal(await textOf(app, 'quiet-hours-subtitle'), 'Nothing surfaces until quiet hours end');
  await screen('settings-quiet-hours');
  await clickTestId(app, 'quiet-hours-toggle');
  await waitForText(app, 'quiet-hours-title', 'Quiet hours off');
  assert.equal(await textOf(app, 'quiet-hours-subtitle'), 'Notifications can arrive any time');
  assert.equal((await app.driver.findElements(byTestId('quiet-hours-start'))).length, 0, 'the times are hidden');
  await waitFor(async () => {
    const p = await preferencesIn(home);
    return p.digestCadence === 'realtime' && p.quietHoursEnabled === 'false'
      && p.quietHoursStart === '22:30' && p.quietHoursEnd === '06:15';
  }, { timeout: 3000, what: 'the preferences in the database' });
  await sleep(300); // the switch's knob slides for 0.12 s
  await screen('settings-realtime');
}), { timeout: 20_000 });

/** Marks the loaded document, to tell later whether it is still the same one. */
const markDocument = () => app.driver.executeScript('window.__missionMark = performance.timeOrigin; return window.__missionMark;');
const documentMark = () => app.driver.executeScript('return window.__missionMark ?? null;');

const NEWCOMERS = [
  { channel: 'C05DESIGN', user: 'U3', ts: '1714642200.000500', threadTs: '1714640400.000300',
    text: '<@U1> I pushed a darker header to the file' },
  { channel: 'C05DESIGN', user: 'U2', ts: '1714642800.000600', threadTs: '1714640400.000300',
    text: '<@U1> <@U3> looks great, ship it?' },
];

let mark;

test('mission: the closed window keeps polling from the tray, and a notification arrives while it is hidden', guard(async () => {
  mark = await markDocument();
  await x11.requestClose(app.windowId);
  await x11.waitForState(app.windowId, 'unmapped');
  assert.ok(isAlive(app.pid), 'closing the window does not end the app');
  await screen('hidden');

  // The hidden page still polls; both newcomers arrive between two of its searches.
  const received = notifications();
  const searched = () => fakes.since(0).filter((r) => r.path === '/api/search.messages').length;
  const before = searched();
  await waitFor(() => searched() > before, { timeout: 10_000, what: 'a poll while the window is hidden' });
  for (const message of NEWCOMERS) await fakes.addSlackMessage(message);
  const [note] = await received.next(1, { timeout: 15_000 });
  assert.equal(await x11.state(app.windowId), 'unmapped', 'the window stayed hidden');
  assert.deepEqual({ app: note.app_name, summary: note.summary, body: note.body.replaceAll('&apos;', "'").replaceAll('&#39;', "'") },
    { app: 'Stillvane', summary: '2 new things need you', body: "Open Stillvane to see what's new." });
}), { timeout: 30_000 });

test('mission: "Show Stillvane" brings back the same page, not a reloaded one', guard(async () => {
  await tray.clickItem(app.item, 'Show Stillvane');
  await x11.waitForState(app.windowId, 'viewable');
  assert.deepEqual(await x11.size(app.windowId), { width: 1280, height: 800 });
  assert.equal(await documentMark(), mark, 'the page was loaded again');
  // Still Settings, as it was left, with the choices made.
  assert.equal(await textOf(app, 'quiet-hours-title'), 'Quiet hours off');
  assert.equal(await app.driver.findElement(byTestId('cadence-realtime')).getAttribute('aria-checked'), 'true');
  await sleep(200);
  await screen('shown-again');

  // The poll made while hidden put the newcomers into Triage.
  await clickTestId(app, 'nav-triage');
  await waitForCardIds(['slack-1714642800.000600', 'slack-1714642200.000500', SLACK.designParent, MAIL.slot, MAIL.monday,
    MAIL.signOff, SLACK.generalParent], 'the newcomers in Triage');
  await waitForText(app, 'triage-count', '7 things are waiting for you.');
  await screen('triage-newcomers');
}), { timeout: 20_000 });

test('mission: "Quit" from the tray ends the app with status 0 and no token was left where it must not be', guard(async () => {
  await tray.clickItem(app.item, 'Quit');
  const result = await Promise.race([app.proc.exited, sleep(10_000).then(() => 'still running')]);
  assert.deepEqual(result, { code: 0, signal: null });
  assert.deepEqual(await leakedTokens({ database: databaseBytes(home), 'app output': app.proc.output }), []);
  assert.deepEqual(catcher.requests, [], 'nothing went past the loopback services');
}), { timeout: 20_000 });
