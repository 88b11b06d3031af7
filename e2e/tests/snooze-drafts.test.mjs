// Snooze that wakes, drafts that survive and a database of the current release, in the real
// window: a mention snoozed with "Pick a date and time…" for the next minute comes back to Triage
// as new and is announced like a newcomer; a reply typed and left by a click on the scrim is there
// again on reopening and after a restart; a file the current release wrote opens with every row.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  byTestId, clickLocated, clickTestId, guard, launch, makeHome, passOnboarding, quit, waitForText, windowShot,
} from '../lib/connected.mjs';
import { execute, insertRows, select } from '../lib/database.mjs';
import { waitFor } from '../lib/proc.mjs';
import { notifications } from '../lib/records.mjs';

const MIGRATIONS = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../host/migrations');

let catcher;
let home;
let app;
const consoleSeen = [];

const mention = (id, minutesAgo, fields = {}) => ({
  id,
  connector_id: 'slack',
  source: 'slack',
  author: `author of ${id}`,
  context_title: `title of ${id}`,
  snippet: `snippet of ${id}`,
  full_context: `the whole of ${id}`,
  url: `https://example.test/${id}`,
  due_date: null,
  urgency_bucket: 'today',
  draft_reply: null,
  thread_id: null,
  parent_id: null,
  status: 'new',
  created_at: new Date(Date.now() - minutesAgo * 60_000).toISOString(),
  updated_at: new Date().toISOString(),
  ...fields,
});

before(async () => {
  catcher = await startCatcher();
  home = makeHome('snooze-drafts');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Zoë Rivera');
  await quit(app, consoleSeen);
  // Every newcomer announced at once, at any hour; three mentions waiting.
  await execute(home.dbFile, `INSERT OR REPLACE INTO preferences (key, value) VALUES
    ('digestCadence', 'realtime'), ('quietHoursEnabled', 'false')`);
  await insertRows(home.dbFile, 'mentions', [mention('slack-a', 3), mention('slack-b', 2), mention('slack-c', 1)]);
  app = await launch(home, { catcher });
  await waitForCards(['slack-c', 'slack-b', 'slack-a'], 'the three mentions in Triage');
}, { timeout: 40_000 });

after(async () => {
  await quit(app, consoleSeen);
  await catcher?.close();
});

const cardIds = () => app.driver.executeScript(
  'return [...document.querySelectorAll(\'[data-testid="triage-view"] [data-testid="mention-card"]\')].map((c) => c.dataset.mentionId);');
const drawerMention = () => app.driver.executeScript(
  'return document.querySelector(\'[data-testid="mention-drawer"]\')?.dataset.mentionId ?? null;');

async function waitUntil(look, wanted, what, timeout = 10_000) {
  let last;
  await waitFor(async () => JSON.stringify(last = await look()) === JSON.stringify(wanted) || undefined, { timeout, what })
    .catch((error) => { throw new Error(`${error.message} (last seen: ${JSON.stringify(last)})`); });
}
function waitForCards(wanted, what, timeout) {
  return waitUntil(cardIds, wanted, what, timeout);
}

const rowOf = async (id) => (await select(home.dbFile,
  `SELECT status, snoozed_until, draft_reply FROM mentions WHERE id = '${id}'`))[0];

async function openDrawer(id) {
  await clickLocated(app, { css: `[data-testid="mention-card"][data-mention-id="${id}"]` });
  await waitUntil(drawerMention, id, `the drawer of ${id}`);
}

/** Sets a date or time field as typing into it would, so that React hears of it. */
function fill(testId, value) {
  return app.driver.executeScript(`
    const field = document.querySelector('[data-testid="${testId}"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[0]);
    field.dispatchEvent(new Event('input', { bubbles: true }));`, value);
}

test('a mention snoozed with "Pick a date and time…" for the next minute comes back as new and is announced', guard(async () => {
  await openDrawer('slack-b');
  await clickTestId(app, 'drawer-snooze');
  await waitFor(async () => (await app.driver.findElements(byTestId('snooze-later'))).length === 1 || undefined,
    { what: 'the snooze menu' });
  await windowShot(app, 'snooze-menu');
  await clickTestId(app, 'snooze-pick');
  // The page's next whole minute on its own clock, far enough away for the checks of the snoozed
  // state to come first, as the fields read it.
  const { date, time, wake } = await app.driver.executeScript(`
    let at = Math.ceil(Date.now() / 60000) * 60000;
    if (at - Date.now() < 25000) at += 60000;
    const d = new Date(at);
    const two = (n) => String(n).padStart(2, '0');
    return { date: d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()),
             time: two(d.getHours()) + ':' + two(d.getMinutes()), wake: d.toISOString() };`);
  await fill('snooze-date', date);
  await fill('snooze-time', time);
  await windowShot(app, 'snooze-pick');
  const announced = notifications();
  await clickTestId(app, 'snooze-confirm');

  await waitForCards(['slack-c', 'slack-a'], 'the snoozed mention to leave Triage');
  assert.deepEqual(await rowOf('slack-b'), { status: 'snoozed', snoozed_until: wake, draft_reply: null });
  await waitForText(app, 'toast-text', `Snoozed until ${await app.driver.executeScript(
    `return new Date(arguments[0]).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });`, wake)}`);
  // The drawer went on to the next mention in Triage's order.
  assert.equal(await drawerMention(), 'slack-a');
  await clickTestId(app, 'drawer-close');
  await windowShot(app, 'snooze-toast');

  const left = Date.parse(wake) - Date.now();
  await waitForCards(['slack-c', 'slack-b', 'slack-a'], 'the woken mention back in its place', left + 10_000);
  assert.ok(Date.now() >= Date.parse(wake), 'not before its time');
  assert.deepEqual(await rowOf('slack-b'), { status: 'new', snoozed_until: null, draft_reply: null });
  const [note] = await announced.next(1, { timeout: 10_000 });
  assert.deepEqual([note.summary, note.body], ['1 new thing needs you', 'title of slack-b · author of slack-b']);
}), { timeout: 130_000 });

test('a reply typed and left by a click on the scrim is kept, shown on reopening and after a restart', guard(async () => {
  const text = 'Half an answer — more after lunch';
  await openDrawer('slack-c');
  const box = await app.driver.findElement(byTestId('drawer-reply'));
  await box.sendKeys(text);
  // A click on the scrim's far left, clear of the panel standing over its right part.
  const scrim = await app.driver.findElement(byTestId('drawer-scrim'));
  const { width } = await scrim.getRect();
  await app.driver.actions({ async: true }).move({ origin: scrim, x: Math.floor(-width / 2) + 20, y: 0 }).click().perform();
  await waitUntil(drawerMention, null, 'the scrim click to close the drawer');
  await waitUntil(async () => (await rowOf('slack-c')).draft_reply, text, 'the draft in the store');

  await openDrawer('slack-c');
  assert.equal(await app.driver.findElement(byTestId('drawer-reply')).getAttribute('value'), text);
  await clickTestId(app, 'drawer-close');

  await quit(app, consoleSeen);
  app = await launch(home, { catcher });
  await waitForCards(['slack-c', 'slack-b', 'slack-a'], 'Triage after the restart');
  await openDrawer('slack-c');
  assert.equal(await app.driver.findElement(byTestId('drawer-reply')).getAttribute('value'), text);
  await clickTestId(app, 'drawer-close');
}), { timeout: 40_000 });

/** The migrations the current release applied, as its SQL service records them. */
function releasedMigrations() {
  return readdirSync(MIGRATIONS).filter((name) => /^000[1-3]_/.test(name)).sort().map((name) => {
    const [, version, description] = name.match(/^(\d+)_(.+)\.sql$/);
    const text = readFileSync(path.join(MIGRATIONS, name));
    return { version: Number(version), description, text: text.toString('utf8'), checksum: createHash('sha384').update(text).digest('hex') };
  });
}

test('a database written by the current release opens with every row and takes the wake times', guard(async () => {
  const old = makeHome('released-db');
  mkdirSync(path.dirname(old.dbFile), { recursive: true });
  const migrations = releasedMigrations();
  await execute(old.dbFile, [
    'PRAGMA journal_mode = WAL;',
    'CREATE TABLE _stillvane_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL,'
      + ' installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL,'
      + ' checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);',
    ...migrations.map((m) => `${m.text}\nINSERT INTO _stillvane_migrations (version, description, success, checksum,`
      + ` execution_time) VALUES (${m.version}, '${m.description}', 1, x'${m.checksum}', 1000);`),
  ].join('\n'));
  const { snoozed_until: _none, ...released } = mention('x', 0);
  const rows = ['new', 'draft_ready', 'snoozed', 'done', 'new'].map((status, i) => ({
    ...released,
    id: `slack-old-${i}`,
    status,
    created_at: `2024-05-0${i + 1}T08:00:00.000Z`,
    updated_at: '2024-05-10T08:00:00.000Z',
    draft_reply: i % 2 ? `draft ${i}` : null,
    thread_id: i < 2 ? 'T1' : null,
  }));
  await insertRows(old.dbFile, 'mentions', rows);
  await insertRows(old.dbFile, 'connections',
    [{ connector_id: 'slack', provider: 'slack', connected_as: 'Acme', status: 'connected', connected_at: '2024-05-01T08:00:00.000Z' }]);
  await insertRows(old.dbFile, 'preferences', [{ key: 'userName', value: 'Ana' }, { key: 'digestCadence', value: 'once_daily' }]);
  const before = {
    mentions: await select(old.dbFile, 'SELECT * FROM mentions ORDER BY id'),
    connections: await select(old.dbFile, 'SELECT * FROM connections'),
    preferences: await select(old.dbFile, 'SELECT * FROM preferences ORDER BY key'),
  };

  const upgraded = await launch(old, { catcher });
  try {
    // The stored name skips onboarding; the two waiting mentions are in Triage, newest first.
    await waitUntil(() => upgraded.driver.executeScript(
      'return [...document.querySelectorAll(\'[data-testid="mention-card"]\')].map((c) => c.dataset.mentionId);'),
    ['slack-old-4', 'slack-old-0'], 'the released rows in Triage');
    assert.deepEqual(await select(old.dbFile, 'SELECT * FROM mentions ORDER BY id'),
      before.mentions.map((row) => ({ ...row, snoozed_until: null })));
    assert.deepEqual(await select(old.dbFile, 'SELECT * FROM connections'), before.connections);
    assert.deepEqual(await select(old.dbFile, 'SELECT * FROM preferences ORDER BY key'), before.preferences);
    const versions = (await select(old.dbFile, 'SELECT version FROM _stillvane_migrations ORDER BY version')).map((r) => r.version);
    assert.deepEqual(versions.slice(0, 4), [1, 2, 3, 4]);
  } finally {
    await quit(upgraded, consoleSeen);
  }
}), { timeout: 40_000 });
