// Triage with thousands of waiting mentions written into the database before start: the list is
// as tall as all its cards, long titles wrap and make their cards taller, the cards drawn sit
// where the heights of the cards before them put them without overlapping, and wherever the view
// is scrolled the cards in sight are there.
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
// in every ten stays out of Triage. One title in seven runs to two lines or so; of every hundred,
// bulk-9 and its like wrap onto many lines, bulk-13 has one unbroken word longer than its line, and
// bulk-17 an author too long for a line.
const seed = (n) => `
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n})
INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context, url,
  due_date, urgency_bucket, status, created_at, updated_at)
SELECT 'bulk-' || i, 'slack', 'slack',
  CASE WHEN i % 100 = 17 THEN 'Author ' || i || replace(hex(zeroblob(20)), '00', ' with a long name') ELSE 'Author ' || (i % 37) END,
  CASE i % 100
    WHEN 9 THEN 'Channel ' || (i % 50) || ' — ' || replace(hex(zeroblob(60)), '00', 'quarterly planning ')
    WHEN 13 THEN 'Build ' || hex(zeroblob(90))
    ELSE 'Channel ' || (i % 50) || CASE WHEN i % 7 = 0 THEN ' — ' || replace(hex(zeroblob(40)), '0', 'a ') ELSE '' END
  END,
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

// Read in the page: the list's size against its sections', and every drawn card's place in its
// section's column, its height and its title's lines.
const LOOK = `
const view = document.querySelector('[data-testid="triage-view"]');
const list = document.querySelector('[data-testid="triage-list"]');
const sections = [...list.querySelectorAll('section')];
const counts = sections.map((s) => Number(s.querySelector('[data-testid="section-count"]').textContent));
const columns = sections.map((s) => s.querySelector('[data-testid="mention-card"]')?.parentElement
  ?? s.lastElementChild);
const sectionsHeight = columns.reduce((sum, c) => sum + 14 + 25 + c.getBoundingClientRect().height + 28, 0);
const viewTop = view.getBoundingClientRect().top;
const cards = sections.flatMap((s, k) => [...s.querySelectorAll('[data-testid="mention-card"]')].map((card) => {
  const box = card.getBoundingClientRect();
  const column = card.parentElement.getBoundingClientRect();
  const heading = card.querySelector('.mention-card-heading');
  const title = heading.firstElementChild;
  return { k, id: card.dataset.mentionId, top: box.top - viewTop, bottom: box.bottom - viewTop,
    offset: box.top - column.top, headingHeight: heading.getBoundingClientRect().height,
    titleCut: title.scrollWidth > title.clientWidth,
    overflows: card.scrollHeight > card.clientHeight };
}));
return {
  counts, sectionsHeight, listHeight: list.getBoundingClientRect().height,
  columnHeights: columns.map((c) => c.getBoundingClientRect().height),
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

// Scrolls from the top to the end a screen at a time, and gives every card seen with its offset in
// its section's column and its height.
async function sweep() {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const view = document.querySelector('[data-testid="triage-view"]');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    (async () => {
      const seen = {};
      for (let top = 0; ; top += view.clientHeight) {
        view.scrollTop = top;
        await frame(); await frame(); await frame();
        for (const card of view.querySelectorAll('[data-testid="mention-card"]')) {
          const box = card.getBoundingClientRect();
          const k = [...view.querySelectorAll('section')].indexOf(card.closest('section'));
          seen[card.dataset.mentionId] = { k, offset: box.top - card.parentElement.getBoundingClientRect().top,
            height: box.height };
        }
        if (top >= view.scrollHeight - view.clientHeight) break;
      }
      done(seen);
    })();`);
}

const number = (id) => Number(id.slice('bulk-'.length));

function checkLayout(seen, n, where) {
  const waiting = Array.from({ length: 4 }, (_, k) => Math.floor((n - k - 1) / 4) + 1);
  assert.deepEqual(seen.counts, waiting, `${where}: the section counts`);
  assert.equal(seen.listHeight, seen.sectionsHeight, `${where}: the list is as tall as all its sections`);
  assert.equal(seen.scrollHeight, seen.expectedScrollHeight, `${where}: the scroll height is the content's`);
  assert.deepEqual(seen.headerHeights, [14, 14, 14, 14], `${where}: header rows`);
  assert.equal(seen.headersCut, false, `${where}: the header labels fit their row`);
  assert.ok(seen.cards.length > 0 && seen.cards.length < 60, `${where}: ${seen.cards.length} cards drawn`);
  for (const [i, card] of seen.cards.entries()) {
    const lines = card.headingHeight / 16;
    assert.ok(Number.isInteger(lines) && lines >= 1, `${where}: ${card.id}'s first line is ${card.headingHeight} tall`);
    assert.equal(card.bottom - card.top, 64 + 16 * (lines - 1), `${where}: ${card.id} is as tall as its ${lines} lines`);
    assert.equal(card.overflows, false, `${where}: ${card.id}'s texts fit in it`);
    assert.equal(card.titleCut, false, `${where}: ${card.id}'s title is not cut`);
    assert.equal((number(card.id) - 1) % 4, card.k, `${where}: ${card.id} in its bucket`);
    const next = seen.cards[i + 1];
    if (next && next.k === card.k) {
      assert.equal(number(next.id), number(card.id) + 4, `${where}: ${next.id} follows ${card.id}`);
      assert.equal(next.top - card.bottom, 10, `${where}: ${card.id} and ${next.id}`);
    }
    if (number(card.id) <= 4) assert.equal(card.offset, 0, `${where}: ${card.id} heads its column`);
    if (number(card.id) > n - 4) {
      assert.equal(card.offset + card.bottom - card.top, seen.columnHeights[card.k], `${where}: ${card.id} ends its column`);
    }
  }
  // Every card in sight is drawn: the drawn ones reach past both edges of the viewport, or
  // end where the list does.
  const first = seen.cards[0];
  const last = seen.cards.at(-1);
  assert.ok(first.top <= 0 || first.id === 'bulk-1', `${where}: drawn from the top of the viewport`);
  assert.ok(last.bottom >= seen.viewport || number(last.id) > n - 4,
    `${where}: drawn to the bottom of the viewport`);
}

// Every card, seen once drawn, sits right below the one before it in its section, and the list's
// height before any of them was drawn is what they add up to.
function checkSwept(seen, n, columnHeights) {
  for (let k = 0; k < 4; k++) {
    let offset = 0;
    for (let i = k + 1; i <= n; i += 4) {
      const card = seen[`bulk-${i}`];
      assert.ok(card, `bulk-${i} was drawn`);
      assert.equal(card.k, k, `bulk-${i}'s section`);
      assert.equal(card.offset, offset, `bulk-${i} right below the card before it`);
      offset += card.height + 10;
    }
    assert.equal(offset - 10, columnHeights[k], `section ${k} is as tall as its cards`);
  }
  const tall = Object.entries(seen).filter(([, card]) => card.height > 64).map(([id]) => number(id));
  assert.ok(tall.includes(9) && tall.includes(13) && tall.includes(17), `long texts make taller cards: ${tall.slice(0, 8)}`);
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
    // The cards below the first screen are estimated after it is painted: the list's height is
    // final once the view says so.
    await waitFor(async () => (await app.driver.executeScript(
      'return document.querySelector(\'[data-testid="triage-list"]\')?.dataset.heights')) === 'settled',
    { what: 'the list\'s heights settled', timeout: 30_000 });

    let seen = await look();
    checkLayout(seen, n, 'top');
    await screenshotStill(app, `triage-${n}-top`);
    const { listHeight, columnHeights } = seen;

    const end = seen.scrollHeight - seen.viewport;
    for (const [where, top] of [['middle', Math.round(end / 2)], ['end', end]]) {
      await scrollTo(top);
      seen = await look();
      assert.equal(seen.scrollTop, top, `${where}: scrolled`);
      checkLayout(seen, n, where);
      assert.equal(seen.listHeight, listHeight, `${where}: the list is as tall as it was at the top`);
      await screenshotStill(app, `triage-${n}-${where}`);
    }
    if (n <= 1_000) {
      checkSwept(await sweep(), n, columnHeights);
      assert.equal((await look()).listHeight, listHeight, 'the list is as tall as it was before the sweep');
    }
    await quit();
    assert.deepEqual(catcher.requests, [], 'nothing went to the network');
  }, { timeout: 120_000 });
}
