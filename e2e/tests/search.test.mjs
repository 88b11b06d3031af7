// Search in the real window against the fake services: a Slack mention is dismissed, found again
// with Ctrl+K by a word that only its full text holds, opened in the drawer and moved back to
// Triage, where it stays through the next sync.
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import {
  byTestId, clearKeychain, clickTestId, guard, launch, makeHome, passOnboarding, quit, startFakes, storeKeychainRecord,
  waitForText,
} from '../lib/connected.mjs';
import { select } from '../lib/database.mjs';
import { waitFor } from '../lib/proc.mjs';

let fakes;
let catcher;
let home;
let app;
const consoleSeen = [];

// A message whose one unusual word stands late in its text, past what the snippet shows.
const TS = '1714800000.000200';
const TEXT = '<@U1> Quick one about the launch checklist: could you look over the list of open items in the ' +
  'shared document before Thursday, and tell me whether the zeppelin banner still belongs in it?';

before(async () => {
  await clearKeychain();
  fakes = await startFakes();
  fakes.reset();
  catcher = await startCatcher();
  home = makeHome('search');
  app = await launch(home, { catcher });
  await passOnboarding(app, 'Zoë Rivera');
  await fakes.addSlackMessage({ channel: 'C05DESIGN', user: 'U3', text: TEXT, ts: TS });
  await storeKeychainRecord('slack', await fakes.admin('POST', 'token', { service: 'slack' }));
  await quit(app, consoleSeen);
  app = await launch(home, { catcher });
}, { timeout: 60_000 });

after(async () => {
  await quit(app, consoleSeen);
  await clearKeychain();
  await catcher?.close();
  await fakes?.close();
});

const cardIds = () => app.driver.executeScript(
  'return [...document.querySelectorAll(\'[data-testid="triage-view"] [data-testid="mention-card"]\')].map((c) => c.dataset.mentionId);');
const statusOf = async (id) =>
  (await select(home.dbFile, `SELECT status FROM mentions WHERE id = '${id.replaceAll("'", "''")}'`))[0]?.status;

let id;

test('a dismissed Slack mention is found by a word of its full text and moved back to Triage', guard(async () => {
  await waitFor(async () => {
    const [row] = await select(home.dbFile, `SELECT id FROM mentions WHERE full_context LIKE '%zeppelin%'`);
    if (row && (await cardIds()).includes(row.id)) return (id = row.id);
    return undefined;
  }, { timeout: 20_000, what: 'the message in Triage' });

  // Dismissed from its drawer: it leaves Triage.
  await app.driver.findElement({ css: `[data-testid="mention-card"][data-mention-id="${id}"]` }).click();
  await clickTestId(app, 'drawer-dismiss');
  await waitFor(async () => !(await cardIds()).includes(id) || undefined, { what: 'the mention to leave Triage' });
  await waitFor(async () => (await statusOf(id)) === 'done' || undefined, { what: 'done in the store' });

  // The drawer has gone on to the next mention, with its reply box focused: Esc closes it, then
  // Ctrl+K, a prefix of the word, and the result says it is done.
  await app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('mention-drawer'))).length === 0, 5_000,
    'the drawer stayed open');
  await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  const field = await app.driver.wait(async () => (await app.driver.findElements(byTestId('search-field')))[0], 5_000,
    'no search field');
  assert.equal(await app.driver.executeScript('return document.activeElement?.dataset.testid;'), 'search-field');
  await field.sendKeys('zeppel');
  const result = { css: `[data-testid="search-result"][data-mention-id="${id}"]` };
  await app.driver.wait(async () => (await app.driver.findElements(result)).length === 1, 10_000, 'no result for the word');
  const found = await app.driver.executeScript(`
    const r = document.querySelector('[data-testid="search-result"]');
    return { id: r.dataset.mentionId, status: r.querySelector('[data-testid="search-result-status"]')?.textContent,
      marks: [...r.querySelectorAll('mark')].map((m) => m.textContent), count: document.querySelectorAll('[data-testid="search-result"]').length };`);
  assert.deepEqual(found, { id, status: 'Done', marks: ['zeppelin'], count: 1 });

  // Enter opens it over Triage; Move to Triage puts it back, with an Undo toast.
  await field.sendKeys(Key.ENTER);
  await app.driver.wait(async () => (await app.driver.findElements(byTestId('search-palette'))).length === 0, 5_000,
    'the palette stayed open');
  await waitFor(async () => (await app.driver.executeScript(
    'return document.querySelector(\'[data-testid="mention-drawer"]\')?.dataset.mentionId ?? null;')) === id || undefined,
  { what: 'the drawer on the found mention' });
  await clickTestId(app, 'drawer-move-to-triage');
  await waitForText(app, 'toast-text', 'Moved to Triage');
  await waitFor(async () => (await statusOf(id)) === 'new' || undefined, { what: 'new in the store' });
  await clickTestId(app, 'drawer-close').catch(() => {});
  await waitFor(async () => (await cardIds()).includes(id) || undefined, { what: 'the mention back in Triage' });
}), { timeout: 40_000 });

test('the moved mention stays in Triage through the next sync', guard(async () => {
  assert.ok(id, 'the first test found the mention');
  const mark = fakes.mark();
  await clickTestId(app, 'nav-triage');
  await waitFor(() => fakes.since(mark).some((r) => r.path === '/api/search.messages') || undefined,
    { timeout: 15_000, what: 'a sync after the move' });
  // The sync's reload of the list, then once more after the next poll.
  await waitFor(async () => (await cardIds()).includes(id) || undefined, { what: 'the mention in Triage after the sync' });
  const second = fakes.mark();
  await waitFor(() => fakes.since(second).some((r) => r.path === '/api/search.messages') || undefined,
    { timeout: 15_000, what: 'the next background poll' });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok((await cardIds()).includes(id), 'still in Triage after the poll');
  assert.equal(await statusOf(id), 'new');
}), { timeout: 40_000 });
