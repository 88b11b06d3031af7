// Two instances of the app on one database file, both syncing at the same moment: every write of
// either waits its turn instead of failing with "database is locked", and every row is there.
// What each page writes to its console (the sync's failures go there) is recorded in the page,
// and each host's own output is kept by its driver.
//
// FAULT_TWIN_MENTIONS (default 2,000) sets the size of each sync; FAULT_TWIN_ROUNDS (default 2)
// how many times both sync at once.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { execute } from '../lib/database.mjs';
import { startDriven } from '../lib/driven.mjs';
import { waitFor } from '../lib/proc.mjs';
import { bulkRow } from '../hostile/front.mjs';
import {
  chooseTriage, connect, disconnect, newConfigHome, prepareDatabase, query, recordConsole, startServices, storedIds,
  takeConsole, triageCount,
} from './lib.mjs';

const MENTIONS = Number(process.env.FAULT_TWIN_MENTIONS ?? 2000);
const ROUNDS = Number(process.env.FAULT_TWIN_ROUNDS ?? 2);
// The seeded sources: four Slack matches and four unread mails.
const SEEDED = 8;

let services;
let catcher;
let apps = [];

before(async () => {
  services = await startServices();
  catcher = await startCatcher();
}, { timeout: 30_000 });

after(async () => {
  for (const app of apps) await app.quit().catch(() => {});
  await disconnect();
  await catcher?.close();
  await services?.close();
});

// Every count Triage's line shows from now on, each change once, as the page draws it.
async function watchCount(app) {
  await app.driver.executeScript(`
    window.__twinObserver?.disconnect();
    const counts = window.__twinCounts = [];
    const read = () => {
      const text = document.querySelector('[data-testid="triage-count"]')?.textContent ?? '';
      const m = /^(\\d+) /.exec(text);
      const count = m ? Number(m[1]) : null;
      if (counts.length === 0 || counts[counts.length - 1] !== count) counts.push(count);
    };
    read();
    window.__twinObserver = new MutationObserver(read);
    window.__twinObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
}

const shownCounts = app => app.driver.executeScript('return window.__twinCounts ?? [];');

test(`two instances on one database sync ${MENTIONS} mentions at once, ${ROUNDS} times: no "database is locked", every row present`, async () => {
  const { home, db } = newConfigHome('two-instances');
  await prepareDatabase(home, db);
  await connect(services.fakes);
  const extraEnv = { ...catcher.proxyEnv, XDG_CONFIG_HOME: home };
  apps = await Promise.all([startDriven({ extraEnv }), startDriven({ extraEnv })]);

  // Their start-up syncs ran side by side already, on the seeded data.
  for (const app of apps) {
    await waitFor(async () => (await triageCount(app)) === SEEDED, { timeout: 20_000, what: `process ${app.pid} to show the seeded mentions` });
    await recordConsole(app);
  }
  const seeded = await storedIds(db);
  assert.equal(seeded.size, SEEDED);

  services.front.set('slackApi', 'bulk', { count: MENTIONS });
  const expected = new Set([...seeded, ...Array.from({ length: MENTIONS }, (_, i) => bulkRow(i).id)]);
  const durations = [];
  for (let round = 1; round <= ROUNDS; round++) {
    // Between rounds the rows go, so every round inserts as well as updates.
    if (round > 1) await execute(db, "DELETE FROM mentions WHERE id LIKE 'slack-17000%'");
    const started = Date.now();
    await Promise.all(apps.map(watchCount));
    await Promise.all(apps.map(chooseTriage));
    // A page shows the total once its whole sync is over. It may show it before, from the list it
    // held while the rows were deleted behind its back, until the choice's re-read lands; so the
    // total counts only once another count has been shown since the choice.
    for (const app of apps) {
      await waitFor(async () => {
        const counts = await shownCounts(app);
        return counts.at(-1) === expected.size && counts.slice(0, -1).some(count => count !== expected.size);
      }, { timeout: 60_000 + MENTIONS * 20, interval: 200, what: `round ${round}: process ${app.pid} to finish its sync` });
    }
    durations.push(Date.now() - started);
    assert.deepEqual(await storedIds(db), expected, `round ${round}: every row`);
  }

  for (const app of apps) {
    const logged = await takeConsole(app);
    assert.deepEqual(logged.filter(entry => /locked|busy/i.test(entry.text)), [], `process ${app.pid}: a write was refused`);
    assert.deepEqual(logged.filter(entry => entry.level !== 'log' && entry.level !== 'info'), [],
      `process ${app.pid}: nothing failed`);
    assert.doesNotMatch(app.driverProcess.output, /locked|SQLITE_BUSY/i, `process ${app.pid}: the host's output`);
  }
  const rows = await query(db, "SELECT id, author, context_title, snippet, url, created_at FROM mentions WHERE id LIKE 'slack-17000%' ORDER BY created_at");
  assert.deepEqual(rows, Array.from({ length: MENTIONS }, (_, i) => bulkRow(i)), 'each row whole');
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
  console.log(`# two instances: ${ROUNDS} rounds of two simultaneous syncs of ${MENTIONS} + ${SEEDED} mentions, `
    + `${durations.join(' / ')} ms each; ${expected.size}/${expected.size} rows present; no "database is locked" and no failure in either console`);
}, { timeout: 10 * 60_000 });
