// The app on the desktop beyond its window, against the fake services, the fake notification
// server and the fake status area: the tray asks for attention while new mentions wait and
// calms down when Triage is empty; a click on a notification brings the hidden window back on
// Triage, the same page and not a reloaded one; a server that offers no actions gets none, and
// nothing changes.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  byTestId, clearKeychain, clickTestId, guard, launch, makeHome, passOnboarding, quit, startFakes, storeKeychainRecord,
} from '../lib/connected.mjs';
import { execute } from '../lib/database.mjs';
import { DEFAULT_CAPABILITIES, invokeAction, setCapabilities } from '../lib/notifications.mjs';
import { sleep, waitFor } from '../lib/proc.mjs';
import { notifications } from '../lib/records.mjs';
import * as tray from '../lib/tray.mjs';
import * as x11 from '../lib/x11.mjs';

let fakes;
let catcher;
let home;
let app;
let item;
const consoleSeen = [];

before(async () => {
  await clearKeychain();
  fakes = await startFakes();
  fakes.reset();
  catcher = await startCatcher();
  home = makeHome('desktop');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Zoë Rivera');
  // Slack connected as a finished connect leaves it; every newcomer announced at once, at any hour.
  await storeKeychainRecord('slack', await fakes.admin('POST', 'token', { service: 'slack' }));
  await quit(app, consoleSeen);
  await execute(home.dbFile, `INSERT OR REPLACE INTO preferences (key, value) VALUES
    ('digestCadence', 'realtime'), ('quietHoursEnabled', 'false')`);
  app = await launch(home, { catcher });
  await waitFor(async () => (await cardCount()) > 0, { timeout: 20_000, what: 'Slack mentions in Triage' });
  item = await tray.findItem(app.pid);
}, { timeout: 60_000 });

after(async () => {
  await setCapabilities(DEFAULT_CAPABILITIES).catch(() => {});
  await quit(app, consoleSeen);
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

const cardCount = () => app.driver.executeScript(
  'return document.querySelectorAll(\'[data-testid="triage-view"] [data-testid="mention-card"]\').length;');
const onTriage = async () => (await app.driver.findElements(byTestId('triage-view'))).length > 0;
const markDocument = () => app.driver.executeScript('window.__desktopMark = performance.timeOrigin; return window.__desktopMark;');
const documentMark = () => app.driver.executeScript('return window.__desktopMark ?? null;');

/** The window hidden in the tray with Map showing, and the page marked, as a day's use leaves it. */
async function hideOnMap() {
  await clickTestId(app, 'nav-map');
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('map-view'))).length > 0, 5000, 'no Map');
  const mark = await markDocument();
  await x11.requestClose(app.windowId);
  await x11.waitForState(app.windowId, 'unmapped');
  return mark;
}

let newcomers = 0;
/** A Slack message that mentions the user, for the next poll to find and announce. */
async function newMention() {
  const received = notifications();
  newcomers += 1;
  await fakes.addSlackMessage({ channel: 'C05DESIGN', user: 'U2', text: `<@U1> one more look at the header, please (${newcomers})` });
  const [note] = await received.next(1, { timeout: 15_000 });
  assert.equal(note.summary, '1 new thing needs you');
  return note;
}

test('the tray asks for attention while new mentions wait, with the dotted icon, and is Active once Triage is empty', guard(async () => {
  await tray.waitForStatus(item, 'NeedsAttention');
  // Only the state changes: title and menu stay as they are.
  assert.equal(await tray.property(item, 'Title'), 'Stillvane');
  assert.deepEqual((await tray.menuItems(item)).items.map((i) => i.label), ['Show Stillvane', 'Quit']);
  const folder = await tray.property(item, 'IconThemePath');
  const [normal, attention] = [await tray.property(item, 'IconName'), await tray.property(item, 'AttentionIconName')];
  assert.notEqual(attention, normal);
  const image = (name) => path.join(folder, `${name}.png`);
  assert.ok(existsSync(image(attention)), `no attention icon at ${image(attention)}`);
  assert.notDeepEqual(readFileSync(image(attention)), readFileSync(image(normal)));

  // Everything dealt with elsewhere: the next poll's list is empty, and the tray calms down.
  await execute(home.dbFile, "UPDATE mentions SET status = 'done' WHERE status = 'new'");
  await waitFor(async () => (await cardCount()) === 0, { timeout: 15_000, what: 'an empty Triage' });
  await tray.waitForStatus(item, 'Active');
}), { timeout: 40_000 });

test('a click on the notification brings the hidden window back, focused, on Triage: the same page, not a reloaded one', guard(async () => {
  const mark = await hideOnMap();
  const note = await newMention();
  assert.deepEqual(note.actions, ['default']);
  await tray.waitForStatus(item, 'NeedsAttention');
  assert.equal(await x11.state(app.windowId), 'unmapped', 'the notification alone shows nothing');

  await invokeAction(note.id, 'default');
  await x11.waitForState(app.windowId, 'viewable');
  await waitFor(onTriage, { timeout: 5000, what: 'Triage in the window' });
  await waitFor(() => app.driver.executeScript('return document.hasFocus();'), { timeout: 5000, what: 'the window to have the focus' });
  assert.equal(await documentMark(), mark, 'the page was loaded again');
  assert.deepEqual(await x11.size(app.windowId), { width: 1280, height: 800 });
}), { timeout: 40_000 });

test('a notification server without actions gets a notification without any, and a click on it changes nothing', guard(async () => {
  await setCapabilities(['body', 'body-markup']);
  try {
    const mark = await hideOnMap();
    const note = await newMention();
    assert.deepEqual(note.actions, []);
    // The server cannot report a click on it: the fake refuses, as a real server never sends one.
    await assert.rejects(invokeAction(note.id, 'default'), /no such action/);
    await sleep(500);
    assert.equal(await x11.state(app.windowId), 'unmapped');
    assert.equal(await onTriage(), false, 'the page left Map');
    assert.equal(await documentMark(), mark);
  } finally {
    await setCapabilities(DEFAULT_CAPABILITIES);
  }
}), { timeout: 40_000 });
