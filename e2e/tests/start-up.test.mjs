// A first start on a configuration directory of its own: "Loading…", the onboarding screen, the
// name saved to the database file; then a restart on that file, with mentions written into it
// from outside, that opens straight on Triage.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { databaseFile, insertRows, select } from '../lib/database.mjs';
import { startDriven } from '../lib/driven.mjs';
import { env } from '../lib/env.mjs';
import { sleep, waitFor } from '../lib/proc.mjs';
import { currentScreen, recordedScreens, watchScreens } from '../lib/screens.mjs';
import { screenshotStill } from '../lib/still.mjs';

let catcher;
let configHome;
let dbFile;
let app;

before(async () => {
  catcher = await startCatcher();
  configHome = mkdtempSync(path.join(env.tmp, 'config-'));
  dbFile = databaseFile(configHome);
});

after(async () => {
  await app?.quit();
  await catcher?.close();
});

async function launch() {
  app = await startDriven({ extraEnv: { ...catcher.proxyEnv, XDG_CONFIG_HOME: configHome } });
  // Straight after the navigation, before the page's first render has reached the DOM.
  await watchScreens(app);
  return app;
}

async function quit() {
  const running = app;
  app = undefined;
  await running.quit();
}

const byTestId = (id) => `[data-testid="${id}"]`;

/** The screens seen from the earliest DOM caught up to now, repeats of one screen folded. */
async function screensSoFar() {
  const records = await recordedScreens(app);
  return { records, order: records.map((r) => r.screen).filter((s, i, all) => s !== all[i - 1]) };
}

/**
 * The watcher starts once the navigation has returned, which on a fast machine can be after
 * React's first commit; what it must still see is the loading screen, and nothing between it
 * and `then`. A watcher that only arrives after the loading screen proves nothing, and says so.
 */
function assertCaughtLoading(records, order, then) {
  assert.ok(['empty', 'loading'].includes(records[0].screen),
    `the watcher came after the loading screen, so it cannot tell whether it was shown: ${JSON.stringify(records)}`);
  assert.deepEqual(order.filter((s) => s !== 'empty'), ['loading', then], JSON.stringify(records));
}

test('a fresh configuration directory: "Loading…", then onboarding; the trimmed name is stored and shown', async () => {
  assert.throws(() => statSync(path.dirname(dbFile)), { code: 'ENOENT' }, 'the directory starts absent');
  await launch();
  await waitFor(async () => (await currentScreen(app)).screen === 'onboarding', { what: 'the onboarding screen' });

  const { records, order } = await screensSoFar();
  assertCaughtLoading(records, order, 'onboarding');
  assert.deepEqual(records.find((r) => r.screen === 'loading'),
    { screen: 'loading', loadingText: 'Loading…', userName: 'You', initials: '?' });

  assert.equal(statSync(path.dirname(dbFile)).mode & 0o777, 0o700, 'the directory holding the mail is private');
  assert.deepEqual(await app.driver.executeScript(`
    const screen = document.querySelector('[data-testid="onboarding"]');
    return [screen.querySelector('h1').textContent, screen.querySelector('p').textContent,
      screen.querySelector('input').placeholder];`),
  ['Welcome to Stillvane',
    'What should we call you? This stays on your device — Stillvane has no account or sign-in.', 'Your name']);
  assert.equal(await app.driver.findElements({ css: byTestId('sidebar') }).then((found) => found.length), 0,
    'the onboarding screen stands alone');
  const input = await app.driver.findElement({ css: byTestId('onboarding-name') });
  assert.equal(await app.driver.executeScript('return document.activeElement?.dataset.testid;'), 'onboarding-name',
    'the name field has the keyboard focus');
  const continueControl = await app.driver.findElement({ css: byTestId('onboarding-continue') });
  await screenshotStill(app, 'onboarding');

  // Spaces alone are no name: Enter does nothing and nothing is written.
  await input.sendKeys('   ', Key.ENTER);
  await sleep(300); // a save wrongly started would have reached the file by now
  assert.equal(await continueControl.getText(), 'Continue');
  assert.equal(await continueControl.getAttribute('aria-disabled'), 'true');
  assert.equal((await currentScreen(app)).screen, 'onboarding');
  assert.deepEqual(await select(dbFile, 'SELECT key, value FROM preferences'), []);

  await input.sendKeys('Ana María López  ', Key.ENTER);
  await app.driver.wait(async () => (await currentScreen(app)).screen === 'triage', 10_000);
  assert.deepEqual(await select(dbFile, 'SELECT key, value FROM preferences'),
    [{ key: 'userName', value: 'Ana María López' }]);
  assert.deepEqual(await currentScreen(app),
    { screen: 'triage', loadingText: null, userName: 'Ana María López', initials: 'AM' });
  assert.equal(await app.driver.findElement({ css: byTestId('triage-count') }).getText(),
    '0 things are waiting for you.');
  await quit();
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
}, { timeout: 40_000 });

// Times relative to the start, so the cards' relative times are known.
const ago = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
const DAY = 24 * 60;

function mention(id, source, bucket, status, createdAt, extra = {}) {
  return {
    id, connector_id: source, source, author: `Author of ${id}`, context_title: `Title of ${id}`,
    snippet: `Snippet of ${id}`, full_context: `Full text of ${id}`, url: `https://example.com/${id}`,
    urgency_bucket: bucket, status, created_at: createdAt, updated_at: createdAt, ...extra,
  };
}

const LONG_SNIPPET = 'Could you take a look at the rollout plan before the review tomorrow morning, '
  + 'especially the part about the staged migration of the billing accounts and the fallback if it stalls?';

// Each bucket once or twice, a due date, an unknown source, and the three statuses Triage leaves out.
const MENTIONS = [
  mention('jira-PLAT-12', 'jira', 'overdue', 'new', ago(3 * DAY), { due_date: '2025-03-01T17:00:00Z' }),
  mention('slack-C1-100', 'slack', 'today', 'new', ago(180)),
  mention('outlook-AAMk-7', 'outlook', 'today', 'new', ago(20), { snippet: LONG_SNIPPET }),
  mention('slack-C1-200', 'slack', 'week', 'new', ago(26 * 60), { thread_id: 'C1-200' }),
  mention('notes-1', 'notes', 'someday', 'new', ago(400 * DAY)),
  mention('slack-C1-300', 'slack', 'today', 'snoozed', ago(5)),
  mention('outlook-AAMk-8', 'outlook', 'overdue', 'done', ago(6)),
  mention('jira-PLAT-13', 'jira', 'week', 'draft_ready', ago(7), { draft_reply: 'On it.' }),
];

// What Triage shows for them: sections in bucket order, cards newest first within each.
const EXPECTED_SECTIONS = [
  { bucket: 'overdue', label: 'Overdue', count: '1', cards: [['jira-PLAT-12', '', '2025-03-01T17:00:00Z', true]] },
  { bucket: 'today', label: 'Today', count: '2',
    cards: [['outlook-AAMk-7', '', '20m ago', false], ['slack-C1-100', '', '3h ago', false]] },
  { bucket: 'week', label: 'This week', count: '1', cards: [['slack-C1-200', '', '1d ago', false]] },
  { bucket: 'someday', label: 'Someday', count: '1', cards: [['notes-1', 'N', '400d ago', false]] },
];

test('a restart opens straight on Triage, with the mentions written before start under their buckets', async () => {
  assert.ok(existsSync(dbFile), 'the first start made the database (run both tests of this file)');
  await insertRows(dbFile, 'mentions', MENTIONS);
  await launch();
  await app.driver.wait(async () => (await currentScreen(app)).screen === 'triage', 10_000);

  const { records, order } = await screensSoFar();
  assertCaughtLoading(records, order, 'triage');
  assert.deepEqual(await currentScreen(app),
    { screen: 'triage', loadingText: null, userName: 'Ana María López', initials: 'AM' });

  const shown = await app.driver.executeScript(`
    const view = document.querySelector('[data-testid="triage-view"]');
    return {
      greeting: view.querySelector('h1').textContent,
      hour: new Date().getHours(),
      count: view.querySelector('[data-testid="triage-count"]').textContent,
      sections: [...view.querySelectorAll('section')].map((s) => ({
        bucket: s.dataset.testid.replace('triage-section-', ''),
        label: s.querySelector('h2').textContent,
        count: s.querySelector('[data-testid="section-count"]').textContent,
        cards: [...s.querySelectorAll('[data-testid="mention-card"]')].map((card) => {
          const [badge, middle, when] = card.children;
          const [titleLine, snippet] = middle.children;
          return {
            id: card.dataset.mentionId,
            badge: badge.textContent,
            title: titleLine.children[0].textContent,
            author: titleLine.children[1].textContent,
            snippet: snippet.textContent,
            snippetCut: snippet.scrollWidth > snippet.clientWidth,
            when: when.textContent,
            pill: when.dataset.testid === 'due-pill',
          };
        }),
      })),
    };`);
  const part = shown.hour < 12 ? 'Good morning' : shown.hour < 18 ? 'Good afternoon' : 'Good evening';
  assert.equal(shown.greeting, `${part}, Ana María López`);
  assert.equal(shown.count, '5 things are waiting for you.');
  assert.deepEqual(shown.sections.map(({ cards, ...header }) => header),
    EXPECTED_SECTIONS.map(({ cards, ...header }) => header));
  const byId = Object.fromEntries(MENTIONS.map((m) => [m.id, m]));
  assert.deepEqual(shown.sections.map((s) => s.cards), EXPECTED_SECTIONS.map((s) => s.cards.map(([id, badge, when, pill]) => ({
    id, badge, title: byId[id].context_title, author: `· ${byId[id].author}`, snippet: byId[id].snippet,
    snippetCut: byId[id].snippet === LONG_SNIPPET, when, pill,
  }))));
  await screenshotStill(app, 'triage');
  await quit();
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
}, { timeout: 40_000 });
