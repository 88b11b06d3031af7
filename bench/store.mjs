// Drives the app through WebKitWebDriver for the store benchmarks. Figures are taken by the host's
// probe between the page's marks (microseconds) and by the page's clock (whole milliseconds).
//
//   node bench/store.mjs DRIVER_PORT /abs/app list RUNS
//     The database holds 10,000 mentions before start. The page's listMentions lives inside the
//     bundle, out of reach of a driver script, so the page runs its exact statement through
//     window.__STILLVANE__.invoke('plugin:sql|select', …) on the page's own database handle,
//     RUNS times after two warm-up calls, one probe span per call.
//   node bench/store.mjs DRIVER_PORT /abs/app root RUNS LABEL
//     Whatever the root does to get its mention list, timed in the host: the page chooses Triage
//     in the sidebar (the root re-reads the store), a wrapper around the handler's postMessage
//     catches the first select on the mentions table the root sends, and that same call (its
//     statement and values, on the page's own database handle) is made again RUNS times after
//     two warm-up calls, one probe span (LABEL) per call. So the figure follows the page's own
//     statement, whatever it is at the moment.
//   node bench/store.mjs DRIVER_PORT /abs/app triage RUNS COUNT [scroll]
//     The database holds a user name and no mentions. Each run writes COUNT new mentions from
//     outside the app, as another program on the file would, and chooses Triage in the sidebar, as
//     a user would; the root, which keeps its list current by its own writes, sees the store
//     changed elsewhere (its data version), re-reads it with its real listMentions and renders.
//     Written through the page's own connection, the rows would go unseen: that connection's
//     writes never change the data version, and the choice reads nothing. The span runs from the
//     moment the list of COUNT rows is all on the page (the bridge's reply settling, seen by a
//     wrapper around the message handler's postMessage that the page's invoke goes through, or for
//     a long list the end of the body the reply names) to the second animation frame after the
//     first commit that shows it: the count line reads COUNT and cards are on
//     screen (a MutationObserver sees the commit; the frame after the next one has painted it).
//     The view adds a long list a screenful first, the rest in batches after that; the page's
//     clock also notes when the last of the COUNT cards is in the document and painted (when the
//     view keeps only the cards near the viewport, the number stops growing short of COUNT: that
//     is noted as windowed). With `scroll`, the view is then scrolled down ten screens, a sixth of a
//     screen per frame, and the page's clock notes the longest and the median frame. Then the
//     mentions are deleted, from outside as well, and Triage is chosen again, so every run starts
//     from an empty list.
import { readFileSync } from 'node:fs';
import { databaseFile, execute } from '../e2e/lib/database.mjs';
import { driver, PAGE_HELPERS } from './webdriver.mjs';

const [port, binary, mode, runs, count] = process.argv.slice(2);

// The page's statement (page/src/store/mentions.ts).
const LIST_MENTIONS_SQL = 'SELECT * FROM mentions ORDER BY created_at DESC';
// The statement the root reads its whole list with, as the page's source has it today, and
// whether it asks for the rows as a table (Database.selectTable).
const MENTIONS_SOURCE = readFileSync(new URL('../page/src/store/mentions.ts', import.meta.url), 'utf8');
const ROOT_LIST_SQL = (() => {
  const found = /export const LIST_MENTIONS_SQL\s*=\s*("[^"]*"|'[^']*')/.exec(MENTIONS_SOURCE);
  if (!found) throw new Error('LIST_MENTIONS_SQL not found in page/src/store/mentions.ts');
  return JSON.parse(found[1].replace(/^'|'$/g, '"'));
})();
const ROOT_LIST_SHAPE = /selectTable\(LIST_MENTIONS_SQL/.test(MENTIONS_SOURCE) ? 'arrays' : null;

const listScript = `
const done = arguments[arguments.length - 1];
const [sql, runs] = arguments;
${PAGE_HELPERS}
const invoke = window.__STILLVANE__.invoke;
(async () => {
  await until(() => document.querySelector('[data-testid="triage-view"]'), 'Triage');
  // The view adds a long list in batches after start-up: the timed calls start once it has put
  // every waiting card into the document (the count line's number), so they do not share the
  // page's thread with that work.
  // (A view that keeps only the cards near the viewport: once their number has held for a second.)
  const waiting = () => Number((document.querySelector('[data-testid="triage-count"]')?.textContent ?? '').split(' ')[0]);
  let seen = -1, since = performance.now();
  const held = () => {
    if (cards() !== seen) { seen = cards(); since = performance.now(); }
    return seen > 0 && performance.now() - since > 1000;
  };
  await until(() => waiting() > 0 && (cards() === waiting() || held()),
    'every waiting card');
  await sleep(500);
  const db = await invoke('plugin:sql|load', { db: 'sqlite:stillvane.db' });
  const list = () => invoke('plugin:sql|select', { db, query: sql, values: [] });
  let rows = 0;
  for (let i = 0; i < 2; i++) rows = (await list()).length;
  const page = [];
  for (let i = 0; i < runs; i++) {
    await mark('begin:list-mentions');
    const t0 = performance.now();
    rows = (await list()).length;
    page.push(performance.now() - t0);
    await mark('end:list-mentions');
  }
  page.sort((a, b) => a - b);
  done({ rows, page_median_ms: page[Math.floor(page.length / 2)] });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

const rootScript = `
const done = arguments[arguments.length - 1];
const [runs, label, startupSql, startupShape] = arguments;
${PAGE_HELPERS}
const invoke = window.__STILLVANE__.invoke;
(async () => {
  await until(() => document.querySelector('[data-testid="triage-count"]') && nav(), 'Triage');
  // Start-up reads, renders and syncs: let all of it finish, so the timed calls have the page's
  // thread and the store to themselves.
  await sleep(3000);
  let caught = null;
  const sent = [];
  handler.postMessage = (text) => {
    const message = caught ? null : parsed(text);
    if (message) sent.push(message.cmd + (message.args && message.args.query ? ' ' + message.args.query : ''));
    const q = message && message.args && message.args.query;
    if (!caught && message && message.cmd === 'plugin:sql|select' && typeof q === 'string' &&
        /\\bfrom\\s+mentions\\b/i.test(q))
      caught = { cmd: message.cmd, args: message.args };
    return post(text);
  };
  try {
    nav().click();
    // A root that keeps its list current between choices reads it whole only at start-up: then
    // the statement it read it with there is the one timed (the page's own, from its source).
    await until(() => caught, "the root's mention list read", 3000).catch(() => {
      caught = { cmd: 'plugin:sql|select', args: null, at: 'start-up' };
    });
  } finally {
    delete handler.postMessage;
  }
  if (!caught.args) {
    const db = await invoke('plugin:sql|load', { db: 'sqlite:stillvane.db' });
    caught.args = { db, query: startupSql, values: [], ...(startupShape ? { shape: startupShape } : {}) };
  }
  await sleep(2000);
  const list = () => invoke(caught.cmd, caught.args);
  // Rows: a table's first element is its column names.
  const size = (reply) => {
    const rows = typeof reply === 'string' ? JSON.parse(reply) : reply;
    return rows.length > 0 && Array.isArray(rows[0]) ? rows.length - 1 : rows.length;
  };
  let rows = 0;
  for (let i = 0; i < 2; i++) rows = size(await list());
  const page = [];
  for (let i = 0; i < runs; i++) {
    await mark('begin:' + label);
    const t0 = performance.now();
    rows = size(await list());
    page.push(performance.now() - t0);
    await mark('end:' + label);
  }
  page.sort((a, b) => a - b);
  done({ rows, query: caught.args.query, values: JSON.stringify(caught.args.values ?? []),
    read_at: caught.at ?? 'choice', shape: caught.args.shape ?? 'objects', page_median_ms: page[Math.floor(page.length / 2)] });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

// Before the first run: Triage up and the start-up's own work (its sync, its re-read) over, so
// the rows written next are news to the root.
const settledScript = `
const done = arguments[arguments.length - 1];
${PAGE_HELPERS}
(async () => {
  await until(() => document.querySelector('[data-testid="triage-view"]') && nav(), 'Triage');
  await sleep(2000);
  done({});
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

// After a run: Triage chosen again once the rows are gone, so the next run starts from an empty list.
const emptiedScript = `
const done = arguments[arguments.length - 1];
${PAGE_HELPERS}
(async () => {
  nav().click();
  await until(() => cards() === 0, 'an empty list');
  await frame(); await frame();
  done({});
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

// Rows of the benchmark: every text the size a real mention's is, all of them new.
const insertSql = (round, n) => `
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n})
INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context, url,
  due_date, urgency_bucket, draft_reply, thread_id, parent_id, status, created_at, updated_at)
SELECT 'bench-${round}-' || i, 'slack', 'slack', 'Author ' || (i % 37),
  'Channel ' || (i % 50) || ' — release planning thread',
  'Could you take a look at the rollout plan before the review on Thursday? ' || i ||
    ' There are a couple of open questions about the migration order.',
  'Could you take a look at the rollout plan before the review on Thursday? ' || i ||
          ' There are a couple of open questions about the migration order.', 'https://example.test/archives/C' || i,
  CASE WHEN i % 5 = 0 THEN 'Fri' END,
  CASE i % 4 WHEN 0 THEN 'overdue' WHEN 1 THEN 'today' WHEN 2 THEN 'week' ELSE 'someday' END,
  NULL, 'thread-' || (i % 200), NULL, 'new',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'),
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM seq`;

const triageScript = `
const done = arguments[arguments.length - 1];
const [count, label, scroll] = arguments;
${PAGE_HELPERS}
(async () => {
  await until(() => document.querySelector('[data-testid="triage-view"]') && nav(), 'Triage');

  let dataAt = null, commitAt = null, allAt = null, listReplies = 0;
  let resolvePainted, resolveAllPainted;
  const painted = new Promise((r) => (resolvePainted = r));
  const allPainted = new Promise((r) => (resolveAllPainted = r));
  const counted = () => parseInt((document.querySelector('[data-testid="triage-count"]')?.textContent ?? '')
    .replace(/[,.\\s\\u202f]/g, ''), 10) === count;
  // Every page call goes through this method of the handler: the wrapper sees the list arrive
  // (the root's read: a select on the mentions table, whatever its statement).
  const isList = (message) => message && message.cmd === 'plugin:sql|select' && message.args &&
    typeof message.args.query === 'string' && /\\bfrom\\s+mentions\\b/i.test(message.args.query);
  // The first list after the choice holds the rows just written. The span starts once they are
  // all on the page: a reply that carries them, or, for a long list, the end of the body the page
  // fetches from the address the reply names (the rows come in as the host reads them, so the
  // reply itself comes before most of them).
  const dataIn = () => {
    if (dataAt !== null) return;
    dataAt = performance.now();
    mark('begin:' + label);
  };
  let streamed = false;
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function () {
    return read.call(this).then((chunk) => {
      if (chunk.done && streamed) dataIn();
      return chunk;
    });
  };
  handler.postMessage = (text) => {
    const reply = post(text);
    if (isList(parsed(text)))
      reply.then((answer) => {
        listReplies++;
        if (dataAt !== null || streamed) return;
        if (typeof answer === 'string' && answer.startsWith('stillvane://')) streamed = true;
        else dataIn();
      }, () => {});
    return reply;
  };
  const afterPaint = (fn) => requestAnimationFrame(() => requestAnimationFrame(() => fn(performance.now())));
  // Two moments: the first commit that shows the new list (its count, and cards on screen), and
  // the commit that has put the last of the COUNT cards into the document.
  const observer = new MutationObserver(() => {
    if (dataAt === null) return;
    if (commitAt === null && cards() > 0 && counted()) {
      commitAt = performance.now();
      afterPaint((at) => { mark('end:' + label); resolvePainted(at); settle(); });
    }
    if (allAt === null && cards() >= count) {
      allAt = performance.now();
      observer.disconnect();
      afterPaint(resolveAllPainted);
    }
  });
  // A view that keeps only the cards near the viewport never holds all COUNT: once the number of
  // cards has not changed for 30 frames, the list is taken as complete and windowed.
  const settle = async () => {
    let last = -1, still = 0;
    while (allAt === null && still < 30) {
      await frame();
      const n = cards();
      still = n === last ? still + 1 : 0;
      last = n;
    }
    if (allAt === null) { observer.disconnect(); resolveAllPainted(null); }
  };
  // Ten screens down, a sixth of a screen per frame, on the view's own scroller; the frame
  // times are the gaps between animation frames while it moves.
  const scrollFrames = async () => {
    const view = document.querySelector('[data-testid="triage-view"]');
    const scroller = view.scrollHeight > view.clientHeight ? view : document.scrollingElement;
    const step = scroller.clientHeight / 6;
    const gaps = [];
    let prev = await new Promise((r) => requestAnimationFrame(r));
    for (let i = 0; i < 60; i++) {
      scroller.scrollTop += step;
      const at = await new Promise((r) => requestAnimationFrame(r));
      gaps.push(at - prev);
      prev = at;
    }
    const top = scroller.scrollTop;
    scroller.scrollTop = 0;
    gaps.sort((a, b) => a - b);
    return { worst: gaps[gaps.length - 1], median: gaps[gaps.length >> 1], top, screen: scroller.clientHeight };
  };
  observer.observe(document.body, { childList: true, subtree: true });
  try {
    nav().click();
    const both = Promise.all([painted, allPainted]);
    const times = await Promise.race([both, sleep(60000).then(() => null)]);
    if (times === null)
      throw new Error('the ' + count + ' cards were not painted (list replies: ' + listReplies +
        ', cards: ' + cards() + ')');
    const [paintedAt, allPaintedAt] = times;
    const repliesBeforePaint = listReplies;
    const cardsAtEnd = cards();
    const scrolled = scroll ? await scrollFrames() : null;
    // Let the rest of the choice (its sync and second re-read) finish.
    await sleep(1500);
    done({ commit_ms: commitAt - dataAt, painted_ms: paintedAt - dataAt,
      all_painted_ms: allPaintedAt === null ? null : allPaintedAt - dataAt, windowed_cards: allPaintedAt === null ? cardsAtEnd : null,
      list_replies: repliesBeforePaint, scrolled });
  } finally {
    delete handler.postMessage;
    ReadableStreamDefaultReader.prototype.read = read;
  }
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

async function main() {
  const session = await driver(port).open(binary);
  try {
    if (mode === 'root') {
      const r = await session.run(rootScript, [Number(runs), count, ROOT_LIST_SQL, ROOT_LIST_SHAPE]);
      if (r.error) throw new Error(r.error);
      console.log(`page-root label=${count} rows=${r.rows} page_median_ms=${r.page_median_ms} read_at=${r.read_at} shape=${r.shape} ` +
        `values=${r.values} query=${JSON.stringify(r.query)}`);
    } else if (mode === 'list') {
      const r = await session.run(listScript, [LIST_MENTIONS_SQL, Number(runs)]);
      console.log(`page-list rows=${r.rows} page_median_ms=${r.page_median_ms}`);
    } else {
      const n = Number(count);
      const scroll = process.argv[7] === 'scroll';
      const name = scroll ? 'triage-big' : 'triage-render';
      // The app's database, in the run's configuration directory.
      const file = databaseFile(process.env.XDG_CONFIG_HOME ?? '');
      const settled = await session.run(settledScript, []);
      if (settled.error) throw new Error(settled.error);
      // One discarded run first: the first render of a card compiles the views' code.
      for (let round = 0; round <= Number(runs); round++) {
        const label = round === 0 ? 'triage-warmup' : name;
        await execute(file, insertSql(round, n));
        const r = await session.run(triageScript, [n, label, scroll]);
        if (r.error) throw new Error(r.error);
        await execute(file, 'DELETE FROM mentions');
        const emptied = await session.run(emptiedScript, []);
        if (emptied.error) throw new Error(emptied.error);
        if (round === 0) continue;
        const all = r.all_painted_ms === null ? `all_painted_ms=NA windowed_cards=${r.windowed_cards}` : `all_painted_ms=${Math.round(r.all_painted_ms)}`;
        const frames = r.scrolled ? ` scroll_worst_ms=${r.scrolled.worst.toFixed(1)} scroll_median_ms=${r.scrolled.median.toFixed(1)} ` +
          `scrolled_px=${Math.round(r.scrolled.top)} screen_px=${r.scrolled.screen}` : '';
        console.log(
          `page-${scroll ? 'big' : 'triage'} rows=${n} round=${round} commit_ms=${Math.round(r.commit_ms)} painted_ms=${Math.round(r.painted_ms)} ` +
            `${all} list_replies_before_paint=${r.list_replies}${frames}`,
        );
      }
    }
  } finally {
    await session.close();
  }
}

main().catch(e => {
  console.error(`store: ${e.message}`);
  process.exit(1);
});
