// Triage cleared from the keyboard alone, in the real window against the fake services: five
// mentions from Slack and Outlook answered (r, typing, Ctrl+Enter), dismissed (e), undone (z),
// snoozed (s, 1) and dismissed again, with nothing but key presses sent to the focused element.
// The store and the services' request log are checked after every step; the sheet of keys opens
// on ? and closes on Esc.
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  byTestId, clearKeychain, guard, launch, makeHome, passOnboarding, quit, startFakes, storeKeychainRecord, textOf,
  waitForText, windowShot,
} from '../lib/connected.mjs';
import { execute, select } from '../lib/database.mjs';
import { run, waitFor } from '../lib/proc.mjs';

let fakes;
let catcher;
let home;
let app;
const consoleSeen = [];

// The Outlook mails that are not part of the five: marked done in the store before the keys start.
const SET_ASIDE = [
  'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZHAAA=',
  'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZGAAA=',
  'outlook-AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAAiIsqMbYjsT5e-T7KzowPTAAAYbvZEAAA=',
];

before(async () => {
  await clearKeychain();
  fakes = await startFakes();
  fakes.reset();
  catcher = await startCatcher();
  home = makeHome('keys');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Zoë Rivera');
  // Both sources connected, as a finished connect leaves them; the next start syncs them.
  const slack = await fakes.admin('POST', 'token', { service: 'slack' });
  const outlook = await fakes.admin('POST', 'token', { service: 'outlook' });
  await storeKeychainRecord('slack', slack);
  await storeKeychainRecord('outlook', {
    accessToken: outlook.accessToken, refreshToken: outlook.refreshToken,
    expiresAt: new Date(Date.now() + 3599_000).toISOString(), accountEmail: outlook.accountEmail,
  });
  await quit(app, consoleSeen);
  app = await launch(home, { catcher });
  await waitFor(async () => (await cardIds()).length === 8 || undefined, { timeout: 20_000, what: 'eight mentions in Triage' });
  await execute(home.dbFile, `UPDATE mentions SET status = 'done' WHERE id IN (${SET_ASIDE.map((id) => `'${id}'`).join(', ')})`);
}, { timeout: 60_000 });

after(async () => {
  await quit(app, consoleSeen);
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

/** Presses keys on whatever has the focus, as a person at the keyboard does. */
async function keys(...sequence) {
  const actions = app.driver.actions({ async: true });
  for (const key of sequence) {
    if (Array.isArray(key)) {
      const [modifier, k] = key;
      actions.keyDown(modifier).sendKeys(k).keyUp(modifier);
    } else actions.sendKeys(key);
  }
  await actions.perform();
}

const cardIds = () => app.driver.executeScript(
  'return [...document.querySelectorAll(\'[data-testid="triage-view"] [data-testid="mention-card"]\')].map((c) => c.dataset.mentionId);');
/** The focused element: a card's mention id, or the test id of what else has it. */
const focused = () => app.driver.executeScript(`
  const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  return e.dataset.mentionId ? 'card:' + e.dataset.mentionId : (e.dataset.testid ?? e.tagName.toLowerCase());`);
const drawerMention = () => app.driver.executeScript(
  'return document.querySelector(\'[data-testid="mention-drawer"]\')?.dataset.mentionId ?? null;');

const waitUntil = async (look, wanted, what, timeout = 10_000) => {
  let last;
  await waitFor(async () => JSON.stringify(last = await look()) === JSON.stringify(wanted) || undefined, { timeout, what })
    .catch((error) => { throw new Error(`${error.message} (last seen: ${JSON.stringify(last)})`); });
};
const waitForCards = (wanted, what) => waitUntil(cardIds, wanted, what);
const waitForFocus = (wanted, what) => waitUntil(focused, wanted, what);

const rowOf = async (id) => {
  const [row] = await select(home.dbFile,
    `SELECT status, snoozed_until, draft_reply FROM mentions WHERE id = '${id.replaceAll("'", "''")}'`);
  return row;
};
const waitForRow = (id, wanted, what) => waitUntil(async () => {
  const row = await rowOf(id);
  return Object.fromEntries(Object.keys(wanted).map((k) => [k, wanted[k] === 'any' && row[k] !== null ? 'any' : row[k]]));
}, wanted, what);

/** The requests to the services that change something there: only a sent reply may. */
const posts = (mark) => fakes.since(mark).filter((r) => r.method === 'POST' && !r.path.includes('token'));

let five;

test('keys: the five mentions wait in Triage, and j focuses the first', guard(async () => {
  // g then t chooses Triage: the list is read again without the mails set aside.
  await keys('g', 't');
  await waitFor(async () => (await cardIds()).length === 5 || undefined, { what: 'five mentions in Triage' });
  five = await cardIds();
  assert.equal(await textOf(app, 'triage-count'), '5 things are waiting for you.');
  await keys('j');
  await waitForFocus(`card:${five[0]}`, 'the first card to take the focus');
  // The ring shows where the keyboard is: 2 px in the accent colour, 2 px off the card.
  assert.deepEqual(await app.driver.executeScript(`
    const card = document.activeElement, style = getComputedStyle(card);
    return [card.matches(':focus-visible'), style.outlineStyle, style.outlineWidth, style.outlineOffset];`),
  [true, 'solid', '2px', '2px']);
  // And the window shows it: left of the focused card the ring's colour, left of the next card the
  // page. (Down and back up first: the first focus of a freshly started window under the test's X
  // server is drawn without its ring until the next repaint, whatever draws the ring.)
  await keys('j', 'k');
  await waitForFocus(`card:${five[0]}`, 'the first card to take the focus again');
  const [first, second] = await app.driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="mention-card"]')].slice(0, 2).map((card) => {
      const box = card.getBoundingClientRect();
      return [Math.round(box.left - 3), Math.round(box.top + box.height / 2)];
    });`);
  // The focus is set before the frame that draws it; a shot may come in between, so look again
  // until the ring is on screen (a ring never drawn still fails, when the wait runs out).
  let ring, beside;
  await waitFor(async () => {
    const shot = await windowShot(app, 'keys-focused-card');
    const pixel = async ([x, y]) => (await run('convert', [shot, '-format', `%[pixel:p{${x},${y}}]`, 'info:']))
      .match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
    [ring, beside] = [await pixel(first), await pixel(second)];
    return ring[2] > ring[0] + 40 || undefined;
  }, { timeout: 5000, interval: 200, what: 'the ring in the accent colour left of the focused card' })
    .catch((error) => assert.fail(`${error.message}: ${ring}`));
  assert.ok(beside[2] < beside[0] + 10, `no ring beside the next card: ${beside}`);
}), { timeout: 20_000 });

test('keys: r opens the focused card with the reply box focused; typing and Ctrl+Enter send exactly that text', guard(async () => {
  const [a] = five;
  const mark = fakes.mark();
  await keys('r');
  await waitUntil(drawerMention, a, 'the drawer of the focused card');
  await waitForFocus('drawer-reply', 'the reply box to take the focus');
  const text = 'Thanks — looking at it now.';
  await keys(text, [Key.CONTROL, Key.ENTER]);
  await waitUntil(drawerMention, null, 'the drawer to close after the send');
  await waitForCards(five.slice(1), 'the answered mention to leave Triage');
  await waitForRow(a, { status: 'done', draft_reply: null }, 'the answered mention done in the store');
  const sent = posts(mark);
  assert.equal(sent.length, 1, `one request posted: ${sent.map((r) => r.path).join(', ')}`);
  const body = sent[0].json;
  assert.equal(body.text ?? body.comment, text, 'the reply as typed');
}), { timeout: 20_000 });

test('keys: e dismisses the focused card and moves the focus on; z brings it back to its place', guard(async () => {
  const [, b, c] = five;
  const mark = fakes.mark();
  await keys('j');
  await waitForFocus(`card:${b}`, 'the first card left to take the focus');
  await keys('e');
  await waitForCards(five.slice(2), 'the dismissed mention to leave Triage');
  await waitForFocus(`card:${c}`, 'the next card to take the focus');
  await waitForRow(b, { status: 'done' }, 'the dismissed mention done in the store');
  await waitForText(app, 'toast-text', 'Dismissed');

  await keys('z');
  await waitForCards(five.slice(1), 'the undone mention back in its place');
  await waitForRow(b, { status: 'new', snoozed_until: null }, 'the undone mention new again in the store');
  assert.deepEqual(posts(mark), [], 'nothing posted to the services');
}), { timeout: 20_000 });

test('keys: s then 1 snoozes the focused card until later today, and the drawer goes on to the next mention', guard(async () => {
  const [, b, c, d] = five;
  const mark = fakes.mark();
  await waitForFocus(`card:${c}`, 'the focus still on the card after the one brought back');
  await keys('s');
  await waitFor(async () => (await app.driver.findElements(byTestId('snooze-menu'))).length === 1 || undefined,
    { what: 'the snooze menu' });
  const before = Date.now();
  await keys('1');
  await waitForCards([b, d, five[4]], 'the snoozed mention to leave Triage');
  await waitForRow(c, { status: 'snoozed', snoozed_until: 'any' }, 'the snoozed mention in the store');
  const wake = Date.parse((await rowOf(c)).snoozed_until);
  assert.ok(wake >= before + 3 * 3600_000 && wake <= before + 3 * 3600_000 + 15 * 60_000 + 60_000,
    `wakes three hours on, rounded up to the quarter: ${new Date(wake).toISOString()}`);
  await waitUntil(drawerMention, d, 'the next mention open in the drawer');
  await keys(Key.ESCAPE);
  await waitUntil(drawerMention, null, 'Esc to close the drawer');
  assert.deepEqual(posts(mark), [], 'nothing posted to the services');
}), { timeout: 20_000 });

test('keys: k back to the top and e three times clears Triage', guard(async () => {
  const [a, b, c, d, e] = five;
  const mark = fakes.mark();
  // From wherever the drawer left the focus: the first card, then up as far as it goes.
  await keys('j', 'k', 'k', 'k');
  await waitForFocus(`card:${b}`, 'the top card to take the focus');
  await keys('e');
  await waitForFocus(`card:${d}`, 'the next card after the first Done');
  await keys('e');
  await waitForFocus(`card:${e}`, 'the last card after the second Done');
  await keys('e');
  await waitForCards([], 'an empty Triage');
  await waitForText(app, 'triage-count', '0 things are waiting for you.');
  for (const id of [b, d, e]) await waitForRow(id, { status: 'done' }, `${id} done in the store`);
  assert.equal((await rowOf(a)).status, 'done');
  assert.equal((await rowOf(c)).status, 'snoozed');
  assert.deepEqual(posts(mark), [], 'nothing posted to the services');
}), { timeout: 20_000 });

test('keys: ? shows the sheet of keys, which takes the focus and closes on Esc', guard(async () => {
  await keys('?');
  await waitFor(async () => (await app.driver.findElements(byTestId('key-sheet'))).length === 1 || undefined,
    { what: 'the sheet of keys' });
  assert.equal(await app.driver.executeScript('return document.activeElement.closest("[data-testid=key-sheet]") !== null;'), true);
  await windowShot(app, 'keys-sheet');
  await keys(Key.ESCAPE);
  await waitFor(async () => (await app.driver.findElements(byTestId('key-sheet'))).length === 0 || undefined,
    { what: 'the sheet to close' });
}), { timeout: 20_000 });
