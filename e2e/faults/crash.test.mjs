// Killed mid-sync: the app is started on a database and ended with SIGKILL at a random moment
// of a sync that writes many Slack mentions (10,000 in the soak), again and again, and then allowed to finish.
//
// How we know what was committed: the fake search answers the same matches in the same
// order every time (the i-th with a ts that grows with i), and the sync writes them one after
// another, each statement committed on its own before the next is sent. So whatever a sync has
// committed is a prefix of that order, and so is the union of several syncs' prefixes. Right
// before each kill the test reads the stored ids from outside (another process on the file, as
// WAL allows while the app writes): those rows were committed. After the kill the rows present
// must be exactly the first n of the order, each with its full content, with n at least the
// number read before the kill and at least the n after the previous kill; PRAGMA
// integrity_check must say ok. The checks open the file read-only, so the next start of the app
// is the one that meets the write-ahead log exactly as the kill left it.
//
// FAULT_MENTIONS (default 2,000) and FAULT_KILLS (default 5) set the size; the soak runs 10,000
// mentions and 100 kills. FAULT_SEED repeats a run.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { sleep, waitFor } from '../lib/proc.mjs';
import { findWindow } from '../lib/x11.mjs';
import { bulkRow } from '../hostile/front.mjs';
import { connect, disconnect, killHard, launchBare, newConfigHome, prepareDatabase, query, startServices } from './lib.mjs';

const MENTIONS = Number(process.env.FAULT_MENTIONS ?? 2000);
const KILLS = Number(process.env.FAULT_KILLS ?? 5);
const SEED = Number(process.env.FAULT_SEED ?? Date.now() % 2 ** 31);

let services;
let catcher;

before(async () => {
  services = await startServices();
  services.front.set('slackApi', 'bulk', { count: MENTIONS });
  catcher = await startCatcher();
  await connect(services.fakes, ['slack']);
}, { timeout: 30_000 });

after(async () => {
  await disconnect(['slack']);
  await catcher?.close();
  await services?.close();
});

// A small seeded generator, so a failing run can be repeated with its seed.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

const COLUMNS = 'id, author, context_title, snippet, url, created_at';

const readOnly = (db, sql) => query(db, sql, { readOnly: true });

const indexOf = id => Number(/^slack-(\d+)\.000100$/.exec(id)?.[1]) - 1_700_000_000;

/** Checks the rows present are the first n of the order, whole; answers n. */
async function committedPrefix(db, label) {
  const [{ integrity_check: integrity }] = await readOnly(db, 'PRAGMA integrity_check');
  assert.equal(integrity, 'ok', `${label}: integrity_check`);
  const rows = await readOnly(db, `SELECT ${COLUMNS} FROM mentions ORDER BY created_at`);
  rows.forEach((row, i) => {
    if (indexOf(row.id) !== i) assert.fail(`${label}: row ${i} is ${row.id}: the rows are not a prefix of the sync's order`);
    assert.deepEqual(row, bulkRow(i), `${label}: row ${i} whole`);
  });
  return rows.length;
}

const countOf = async db => (await readOnly(db, 'SELECT count(*) AS n FROM mentions'))[0].n;

const proxied = () => ({ extraEnv: catcher.proxyEnv });

test(`SIGKILL at random moments of a sync writing ${MENTIONS} mentions, ${KILLS} times: nothing committed is lost, the file stays sound, the app starts and finishes`, async () => {
  // How long one whole sync takes sets the range of kill moments. It is estimated on a database
  // of its own from the start-up and the first tenth of the rows, as the rows go in at a steady pace.
  const calibration = newConfigHome('crash-calibration');
  await prepareDatabase(calibration.home, calibration.db);
  const started = Date.now();
  const probe = launchBare({ configHome: calibration.home, ...proxied() });
  let firstRow;
  await waitFor(async () => {
    const n = await countOf(calibration.db);
    if (n > 0) firstRow ??= Date.now() - started;
    return n >= MENTIONS / 10;
  }, { timeout: 120_000, interval: 100, what: `the calibration sync to store ${MENTIONS / 10} mentions` })
    .catch(error => { error.message += `\n${probe.output}`; throw error; });
  const perRow = (Date.now() - started - firstRow) / (MENTIONS / 10);
  const wholeSync = Math.round(firstRow + perRow * MENTIONS);
  await probe.stop();

  let { home, db } = newConfigHome('crash');
  await prepareDatabase(home, db);
  const next = random(SEED);
  let committed = 0;
  let rounds = 1;
  const figures = { grew: 0, rewrote: 0, lingering: 0, seenBeforeKill: [], afterKill: [] };
  for (let k = 1; k <= KILLS; k++) {
    if (committed === MENTIONS) {
      // This file has every row; the kills go on against a fresh one.
      ({ home, db } = newConfigHome('crash'));
      await prepareDatabase(home, db);
      committed = 0;
      rounds += 1;
    }
    // Every other kill comes anywhere from the first moments of start-up to a little past a whole
    // sync; the others after the sync has rewritten what is stored, while new rows go in.
    const edge = Math.min(firstRow + committed * perRow, wholeSync);
    const earliest = k % 2 === 0 ? edge * 0.95 : 0;
    const app = launchBare({ configHome: home, ...proxied() });
    await sleep(Math.round(earliest + next() * (wholeSync * 1.1 - earliest)));
    if (app.child.exitCode !== null || app.child.signalCode !== null) {
      assert.fail(`kill ${k}: the app ended by itself before the kill (exit code ${app.child.exitCode}, `
        + `signal ${app.child.signalCode}, ${committed} rows stored before this start, seed ${SEED})\n${app.output}`);
    }
    const seen = await countOf(db);
    const { helpersLingered } = await killHard(app);
    if (helpersLingered) figures.lingering += 1;
    const n = await committedPrefix(db, `kill ${k} (seed ${SEED})`);
    assert.ok(n >= seen, `kill ${k}: ${seen} rows were read before the kill, ${n} after (seed ${SEED})`);
    assert.ok(n >= committed, `kill ${k}: ${committed} rows were committed by earlier runs, ${n} remain (seed ${SEED})`);
    if (n > committed) figures.grew += 1; else figures.rewrote += 1;
    figures.seenBeforeKill.push(seen);
    figures.afterKill.push(n);
    committed = n;
  }

  // After all that, a start like any other: the window comes up and the sync runs to its end.
  const last = launchBare({ configHome: home, ...proxied() });
  try {
    await findWindow(last.pid);
    await waitFor(async () => (await countOf(db)) === MENTIONS,
      { timeout: Math.max(60_000, wholeSync * 3), interval: 200, what: `all ${MENTIONS} mentions after the kills` });
  } finally {
    await last.stop();
  }
  assert.equal(await committedPrefix(db, 'after the last start'), MENTIONS);
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');

  const spread = list => `min ${Math.min(...list)}, median ${[...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]}, max ${Math.max(...list)}`;
  console.log(`# crash: ${KILLS} kills survived over ${rounds} database file(s) (seed ${SEED}); one whole sync of ${MENTIONS} takes about ${wholeSync} ms`);
  console.log(`# crash: kills while new rows were going in: ${figures.grew}, while stored rows were rewritten: ${figures.rewrote}`);
  console.log(`# crash: rows read just before a kill: ${spread(figures.seenBeforeKill)}; rows after it: ${spread(figures.afterKill)}`);
  console.log(`# crash: integrity_check ok after every kill; ${MENTIONS}/${MENTIONS} rows after the last start; helpers left behind by a kill: ${figures.lingering}`);
}, { timeout: (10 + KILLS) * 60_000 });
