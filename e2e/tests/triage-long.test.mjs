// Triage with thousands of waiting mentions written into the database before start: the list is
// as tall as all its cards, the cards drawn sit where their place in the list puts them without
// overlapping, and wherever the view is scrolled the cards in sight are there.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { databaseFile, execute } from '../lib/database.mjs';
import { startDriven } from '../lib/driven.mjs';
import { env } from '../lib/env.mjs';
import { waitFor } from '../lib/proc.mjs';
import { currentScreen } from '../lib/screens.mjs';
import { screenshotStill } from '../lib/still.mjs';

let catcher;
let app;

before(async () => {
  catcher = await startCatcher();
});

after(async () => {
  await app?.quit();
  await catcher?.close();
});

async function launch(configHome) {
  app = await startDriven({ extraEnv: { ...catcher.proxyEnv, XDG_CONFIG_HOME: configHome } });
}

async function quit() {
  const running = app;
  app = undefined;
  await running.quit();
}

// Mention i is i seconds old, so the list reads bulk-1, bulk-2, … newest first; its bucket is
// the i-th of the four in turn, which puts bulk-(4j + k + 1) at place j of bucket k. A done one
// in every ten stays out of Triage.
const seed = (n) => `
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n})
INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context, url,
  due_date, urgency_bucket, status, created_at, updated_at)
SELECT 'bulk-' || i, 'slack', 'slack', 'Author ' || (i % 37),
  'Channel ' || (i % 50) || CASE WHEN i % 7 = 0 THEN ' — ' || replace(hex(zeroblob(40)), '0', 'a ') ELSE '' END,
  'Could you take a look at the rollout plan before the review? ' || i, 'Full text ' || i,
  'https://example.test/' || i, CASE WHEN i % 5 = 0 THEN 'Fri' END,
  CASE (i - 1) % 4 WHEN 0 THEN 'overdue' WHEN 1 THEN 'today' WHEN 2 THEN 'week' ELSE 'someday' END,
  'new', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' seconds'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n})
INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context, url,
  urgency_bucket, status, created_at, updated_at)
SELECT 'done-' || i, 'slack', 'slack', 'A', 'T', 'S', 'F', 'https://example.test/d' || i, 'today', 'done',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' seconds'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM seq WHERE i % 10 = 0;`;

// Read in the page: the list's arithmetic against its real size, and every drawn card's place.
const LOOK = `
const view = document.querySelector('[data-testid="triage-view"]');
const list = document.querySelector('[data-testid="triage-list"]');
const sections = [...list.querySelectorAll('section')];
const counts = sections.map((s) => Number(s.querySelector('[data-testid="section-count"]').textContent));
const arithmetic = counts.reduce((sum, n) => sum + 14 + 25 + n * 74 - 10 + 28, 0);
const viewTop = view.getBoundingClientRect().top;
const cards = sections.flatMap((s, k) => [...s.querySelectorAll('[data-testid="mention-card"]')].map((card) => {
  const box = card.getBoundingClientRect();
  const column = card.parentElement.getBoundingClientRect();
  return { k, id: card.dataset.mentionId, top: box.top - viewTop, bottom: box.bottom - viewTop,
    place: (box.top - column.top) / 74, overflows: card.scrollHeight > card.clientHeight };
}));
return {
  counts, arithmetic, listHeight: list.getBoundingClientRect().height,
  scrollHeight: view.scrollHeight, expectedScrollHeight: list.offsetTop + list.offsetHeight + 24,
  headerHeights: sections.map((s) => s.querySelector('header').getBoundingClientRect().height),
  headersCut: sections.some((s) => s.querySelector('h2').scrollHeight > 14),
  viewport: view.clientHeight, scrollTop: view.scrollTop, cards,
};`;

async function look() {
  return app.driver.executeScript(LOOK);
}

async function scrollTo(top) {
  await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    document.querySelector('[data-testid="triage-view"]').scrollTop = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`, top);
}

function checkLayout(seen, n, where) {
  const waiting = Array.from({ length: 4 }, (_, k) => Math.floor((n - k - 1) / 4) + 1);
  assert.deepEqual(seen.counts, waiting, `${where}: the section counts`);
  assert.equal(seen.listHeight, seen.arithmetic, `${where}: the list is as tall as all its cards`);
  assert.equal(seen.scrollHeight, seen.expectedScrollHeight, `${where}: the scroll height is the content's`);
  assert.deepEqual(seen.headerHeights, [14, 14, 14, 14], `${where}: header rows`);
  assert.equal(seen.headersCut, false, `${where}: the header labels fit their row`);
  assert.ok(seen.cards.length > 0 && seen.cards.length < 60, `${where}: ${seen.cards.length} cards drawn`);
  for (const [i, card] of seen.cards.entries()) {
    assert.equal(card.bottom - card.top, 64, `${where}: ${card.id} is one card tall`);
    assert.equal(card.overflows, false, `${where}: ${card.id}'s texts fit in it`);
    assert.equal(card.id, `bulk-${4 * card.place + card.k + 1}`, `${where}: ${card.id} at place ${card.place}`);
    const next = seen.cards[i + 1];
    if (next && next.k === card.k) assert.equal(next.top - card.bottom, 10, `${where}: ${card.id} and ${next.id}`);
  }
  // Every card in sight is drawn: the drawn ones reach past both edges of the viewport, or
  // end where the list does.
  const first = seen.cards[0];
  const last = seen.cards.at(-1);
  assert.ok(first.top <= 0 || first.id === 'bulk-1', `${where}: drawn from the top of the viewport`);
  assert.ok(last.bottom >= seen.viewport || last.id === `bulk-${n}` || last.k === 3 && last.place === waiting[3] - 1,
    `${where}: drawn to the bottom of the viewport`);
}

for (const n of [1_000, 25_000]) {
  test(`Triage with ${n} waiting mentions scrolls through all of them, drawing the cards in sight`, async () => {
    const configHome = mkdtempSync(path.join(env.tmp, 'config-'));
    // A first start makes the database; then the name and the mentions are written into it.
    await launch(configHome);
    await waitFor(async () => (await currentScreen(app)).screen === 'onboarding', { what: 'the onboarding screen' });
    await quit();
    const file = databaseFile(configHome);
    await execute(file, `INSERT INTO preferences (key, value) VALUES ('userName', 'Ana'); ${seed(n)}`);

    await launch(configHome);
    await waitFor(async () => (await currentScreen(app)).screen === 'triage', { what: 'Triage', timeout: 60_000 });
    const count = app.driver.executeScript(
      'return document.querySelector(\'[data-testid="triage-count"]\').textContent');
    assert.equal(await count, `${n} things are waiting for you.`);

    let seen = await look();
    checkLayout(seen, n, 'top');
    await screenshotStill(app, `triage-${n}-top`);

    const end = seen.scrollHeight - seen.viewport;
    for (const [where, top] of [['middle', Math.round(end / 2)], ['end', end]]) {
      await scrollTo(top);
      seen = await look();
      assert.equal(seen.scrollTop, top, `${where}: scrolled`);
      checkLayout(seen, n, where);
      await screenshotStill(app, `triage-${n}-${where}`);
    }
    await quit();
    assert.deepEqual(catcher.requests, [], 'nothing went to the network');
  }, { timeout: 120_000 });
}
