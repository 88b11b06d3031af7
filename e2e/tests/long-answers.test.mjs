// A long select answer reaches the page by a fetch of its own from the app's scheme, written while
// the page reads it. Through the real web view: the rows arrive whole with their values' kinds, a
// statement that fails part-way fails the call with the store's own text, and the answer's address
// opens once, for the app's page only.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { INDEX_URL, startDriven } from '../lib/driven.mjs';

let app;

before(async () => {
  app = await startDriven();
}, { timeout: 30_000 });

after(async () => {
  await app?.quit();
});

function inDocument(body, ...args) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    (async () => { ${body} })().then(done, (e) => done({ threw: String(e && e.message || e) }));
  `, ...args);
}

// Rows enough to go by a fetch (far more than the reply carries), with every kind of value.
const ROWS = 20000;
const rowsQuery = (failAt = 0) =>
  `WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ${ROWS}) ` +
  `SELECT i AS n, 9007199254740993 AS big, -i * 1.5 AS real, NULL AS none, ` +
  `'row ' || i || ' — "quoted" \\ é 東京 😀 ' || char(10) || 'end' AS text, ` +
  `CASE WHEN i = ${failAt} THEN abs(-9223372036854775807 - 1) ELSE i END AS checked FROM seq`;

test('a long answer arrives whole by its fetch, each value of the kind a short answer gives', async () => {
  await app.driver.get(INDEX_URL);
  const seen = await inDocument(`
    const [query] = args;
    const invoke = window.__STILLVANE__.invoke;
    const db = await invoke('plugin:sql|load', { db: 'sqlite:stillvane.db' });
    // The raw reply to the same call: an address, not the rows.
    const raw = await window.webkit.messageHandlers.stillvane.postMessage(
      JSON.stringify({ cmd: 'plugin:sql|select', args: { db, query, values: [] }, options: null }));
    const long = await invoke('plugin:sql|select', { db, query, values: [] });
    const short = await invoke('plugin:sql|select', { db, query: query + ' LIMIT 3', values: [] });
    return { raw: raw.slice(0, 29), count: long.length, first: long.slice(0, 3), short,
      last: long[long.length - 1] };
  `, rowsQuery());
  assert.equal(seen.raw, 'stillvane://localhost/answer/', 'the reply is the address of the answer');
  assert.equal(seen.count, ROWS);
  assert.deepEqual(seen.first, seen.short, 'the same rows and values as an answer in the reply');
  assert.deepEqual(seen.last, {
    n: ROWS, big: 9007199254740992, real: -ROWS * 1.5, none: null,
    text: `row ${ROWS} — "quoted" \\ é 東京 😀 \nend`, checked: ROWS,
  });
});

test('a statement that fails part-way through a long answer fails the call with the store\'s text', async () => {
  await app.driver.get(INDEX_URL);
  const seen = await inDocument(`
    const queries = args;
    const invoke = window.__STILLVANE__.invoke;
    const db = await invoke('plugin:sql|load', { db: 'sqlite:stillvane.db' });
    const out = [];
    for (const query of queries)
      out.push(await invoke('plugin:sql|select', { db, query, values: [] }).then(
        (rows) => 'rows ' + rows.length, (e) => (e instanceof Error ? 'error ' + e.message : 'thrown ' + e)));
    return out;
  `, rowsQuery(1), rowsQuery(ROWS / 2), rowsQuery(ROWS), rowsQuery());
  assert.deepEqual(seen, ['error integer overflow', 'error integer overflow', 'error integer overflow', `rows ${ROWS}`]);
});

test('an answer\'s address opens once, and never for another document', async () => {
  await app.driver.get(INDEX_URL);
  const address = () => inDocument(`
    const [query] = args;
    const send = (cmd, a) => window.webkit.messageHandlers.stillvane.postMessage(
      JSON.stringify({ cmd, args: a, options: null }));
    const db = JSON.parse(await send('plugin:sql|load', { db: 'sqlite:stillvane.db' }));
    return send('plugin:sql|select', { db, query, values: [] });
  `, rowsQuery());
  const fetchTwice = `
    const [url] = args;
    const once = async () => {
      try { const r = await fetch(url); return r.status + ' ' + (await r.text()).length; }
      catch { return 'refused'; }
    };
    const first = await once();
    return [first.startsWith('200 ') && Number(first.slice(4)) > 1000000 ? 'read' : first, await once()];
  `;
  const url = await address();
  assert.deepEqual(await inDocument(fetchTwice, url), ['read', 'refused']);

  const unread = await address();
  await app.driver.get('about:blank');
  assert.deepEqual(await inDocument(fetchTwice, unread), ['refused', 'refused']);
  // Back on the app page, the store still answers (the answer left unread holds nothing up for
  // longer than its address lives).
  await app.driver.get(INDEX_URL);
  assert.deepEqual(await app.invoke('plugin:sql|load', { db: 'sqlite:stillvane.db' }), { ok: true, value: 'sqlite:stillvane.db' });
});
