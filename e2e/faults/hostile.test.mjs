// A hostile or broken service: Slack's search or Graph's mail list answers with an HTML error
// page, a 10 MB body, JSON nested 100,000 deep, bytes that are not UTF-8, nothing at all, or a
// redirect to another host, another port, another scheme or itself. In each case the app keeps
// running, the other source's new mention is stored by the same sync (while the hung request is
// still pending, for the server that never answers), and no token shows up anywhere it should
// not: the database file, the app's output, the page's console and failure texts, or the
// requests that a redirect led elsewhere.
import assert from 'node:assert/strict';
import { readFileSync, readlinkSync } from 'node:fs';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { select } from '../lib/database.mjs';
import { startDriven } from '../lib/driven.mjs';
import { isAlive, waitFor } from '../lib/proc.mjs';
import { BAD_TEXT_MENTION, FAULTS } from '../hostile/front.mjs';
import {
  chooseTriage, connect, disconnect, newConfigHome, prepareDatabase, recordConsole, startServices, storedIds,
  takeConsole, triageCount,
} from './lib.mjs';

let services;
let catcher;
let app;
let db;
let secrets;

const admin = async (path, body) => {
  const response = await fetch(`${services.fakes.origins.slackWeb}/__admin/${path}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, `admin ${path}`);
  return response.json();
};

/** A new item at the source that is not faulted, and the id its mention gets. */
const FRESH = {
  slack: async n => `slack-${(await admin('slack/messages', { channel: 'C05DESIGN', user: 'U3', text: `<@U1> fresh ${n}` })).ts}`,
  outlook: async n => `outlook-${(await admin('outlook/messages', { subject: `Fresh ${n}`, bodyPreview: `fresh ${n}` })).id}`,
};

before(async () => {
  services = await startServices();
  catcher = await startCatcher();
  let home;
  ({ home, db } = newConfigHome('hostile'));
  await prepareDatabase(home, db);
  secrets = await connect(services.fakes);
  // The redirect target on another loopback address is reached directly, not through the catcher.
  const direct = '127.0.0.1,127.0.0.2,localhost';
  app = await startDriven({ extraEnv: { ...catcher.proxyEnv, no_proxy: direct, NO_PROXY: direct, XDG_CONFIG_HOME: home } });
  await waitFor(async () => (await triageCount(app)) === 8, { timeout: 20_000, what: 'the start-up sync of the seeded data' });
  await recordConsole(app);
}, { timeout: 60_000 });

after(async () => {
  await app?.quit();
  await disconnect();
  await catcher?.close();
  await services?.close();
});

// A server that drips its body outlasts every per-read timeout; the soak looks at it (drip.test.mjs).
const TABLE = FAULTS.filter(fault => fault !== 'drip');
const CASES = [
  ...TABLE.map(fault => ({ service: 'slackApi', source: 'slack', other: 'outlook', fault })),
  ...TABLE.map(fault => ({ service: 'graph', source: 'outlook', other: 'slack', fault })),
];

test('a hostile Slack or Graph never stops the app or the other source, and no token leaks', async () => {
  const outcomes = [];
  const logged = [];
  for (const [n, c] of CASES.entries()) {
    const label = `${c.source} ${c.fault}`;
    const fresh = await FRESH[c.other](n);
    services.front.set(c.service, c.fault);
    await chooseTriage(app);
    // The other source's mention is stored by this sync, whatever the faulted one is doing.
    await waitFor(async () => (await storedIds(db, `id = '${fresh}'`)).size === 1,
      { timeout: 20_000, what: `${label}: the ${c.other} mention ${fresh}` });
    if (c.fault === 'hang') {
      assert.ok(services.front.pending(c.service) >= 1, `${label}: the ${c.other} mention came while the request hung`);
      services.front.release(c.service);
    }
    // The page re-reads its list once the whole sync is over: its count then matches the file.
    await waitFor(async () => {
      const [{ n: stored }] = await select(db, "SELECT count(*) AS n FROM mentions WHERE status = 'new'");
      return (await triageCount(app)) === stored;
    }, { timeout: 30_000, interval: 100, what: `${label}: the sync to end` });
    services.front.set(c.service, 'pass');
    assert.ok(isAlive(app.pid), `${label}: the app runs`);
    if (c.fault === 'bad-utf8' || c.fault === 'markup') {
      // A sound reply with odd text is still a mention: stored as text, shown as text.
      const [row] = await select(db, `SELECT author, context_title, snippet FROM mentions WHERE id = '${BAD_TEXT_MENTION[c.service]}'`);
      assert.ok(row, `${label}: the mention with odd text is stored`);
      const text = Object.values(row).join(' ');
      if (c.fault === 'bad-utf8') assert.match(text, /caf\uFFFD/, `${label}: bytes that are not UTF-8 became U+FFFD: ${text}`);
      else assert.match(text, /<img src=x onerror=alert\(1\)>/, `${label}: markup kept as text: ${text}`);
      assert.equal(await app.driver.executeScript('return document.querySelectorAll("img[src=x]").length;'), 0,
        `${label}: no markup from a source reached the page's DOM`);
    }
    const said = await takeConsole(app);
    logged.push(...said);
    const mine = said.filter(e => new RegExp(c.source === 'slack' ? 'slack' : 'outlook|graph', 'i').test(e.text));
    outcomes.push(`${label}: ${mine.map(e => e.text.slice(0, 110)).join(' | ') || '(nothing logged)'}`);
    assert.deepEqual(said.filter(e => e.level === 'uncaught' || e.level === 'unhandled'), [], `${label}: no uncaught error`);
  }
  for (const line of outcomes) console.log(`# hostile: ${line}`);

  // Leaks. The database, its log and its index, byte for byte.
  const files = ['', '-wal', '-shm'].map(suffix => {
    try { return [`stillvane.db${suffix}`, readFileSync(`${db}${suffix}`).toString('latin1')]; } catch { return null; }
  }).filter(Boolean);
  // The driver keeps what it prints; the app it started writes to the same place.
  assert.equal(readlinkSync(`/proc/${app.pid}/fd/2`), readlinkSync(`/proc/${app.driverProcess.pid}/fd/2`),
    "the app's output is the one kept");
  const texts = [
    ...files,
    ['the app\'s output', app.driverProcess.output],
    ['the page\'s console', logged.map(e => e.text).join('\n')],
  ];
  for (const secret of secrets) {
    for (const [where, text] of texts) assert.ok(!text.includes(secret), `a token is in ${where}`);
  }
  const elsewhere = services.front.elsewhere.requests;
  assert.ok(elsewhere.some(r => r.at === 'otherHost' && r.method), 'a redirect to another host was followed there');
  for (const request of elsewhere) {
    assert.equal(request.headers?.authorization, undefined, `no credentials went to ${request.at}: ${JSON.stringify(request)}`);
    for (const secret of secrets) assert.ok(!JSON.stringify(request).includes(secret), `a token went to ${request.at}`);
  }
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
  console.log(`# hostile: ${CASES.length} cases, the app ran through all; ${elsewhere.length} requests reached the redirect targets, none with a token`);
}, { timeout: 10 * 60_000 });
