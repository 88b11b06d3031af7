// One full sync against the fake services, timed in the app and beside the same requests made
// directly from this script.
//
//   BENCH_DRIVER_PID=<driver's PID> node bench/sync.mjs DRIVER_PORT /abs/app RUNS [STORED_NEW LABEL]
//
// Before the app starts, the fake services (already running on their fixed ports) switch to the
// benchmark's data set (20 Slack matches for the user that name ten other people, 20 unread
// mails), mint a Slack and an Outlook token, and the tokens go into the session keyring under
// the connectors' own entries, so the app starts connected and syncs once on its own. The
// database (seeded by run.sh) holds a user name and the two connection rows, and maybe a history
// of stored mentions (ids `seed-…`, STORED_NEW of them new) that every run leaves in place.
// LABEL (default `sync`) names the probe's spans and the output lines.
//
// A run in the app: the user dismisses the mentions the last sync wrote (focus the first of them,
// press Done on each, as the keys let one work through Triage; the root's list then holds what the
// store holds, without them), the page deletes their rows, so the sources' items are new to the
// store again, and chooses Triage in the sidebar as a user would, which starts a sync (Slack: search, then the ten users.info look-ups
// at once; Outlook: the inbox query, beside Slack), the writes of the 40 mentions, and a re-read
// of the list. The span runs from the click to the first reply of a select on the mentions table
// that holds all 40 (a wrapper around the message handler's postMessage, which the page's invoke
// goes through, sees it; however the page writes and reads, the figure follows), between probe
// marks the host times. The page's own clock also notes the second animation frame after the
// commit that shows the 40 on screen (the count line reads the stored new ones plus 40).
//
// A run of the direct script: the same GETs (the URLs and bearer tokens the app sent, read from
// the services' request log), with the same order: the look-ups after the search and from its
// answer, Outlook in parallel. Once with fetch (its connection pool, as a plain script has it)
// and once with node:http and a fresh connection per request (as the app's relay does).
//
// Each round: the app, fetch, node:http. One discarded round first. After every run the
// services' log must show exactly one search, ten look-ups and one inbox query, all answered 200.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { originsFor, DEFAULT_PORTS } from '../e2e/fake-services/config.mjs';
import { driver, PAGE_HELPERS } from './webdriver.mjs';

const [port, binary, runs, storedNewArg, labelArg] = process.argv.slice(2);
const STORED_NEW = Number(storedNewArg ?? 0);
const LABEL = labelArg ?? 'sync';
const origins = originsFor(DEFAULT_PORTS);
const SLACK_MATCHES = 20;
const LOOKUPS = 10;
const MAILS = 20;
const MENTIONS = SLACK_MATCHES + MAILS;
// The mentions a sync writes; the stored history (`seed-…`) stays.
const DELETE_SYNCED_SQL = "DELETE FROM mentions WHERE id NOT LIKE 'seed-%'";
const COUNT_SYNCED_SQL = "SELECT COUNT(*) AS n FROM mentions WHERE id NOT LIKE 'seed-%'";

async function admin(method, route, body) {
  const response = await fetch(`${origins.slackApi}/__admin/${route}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`admin ${method} ${route}: ${response.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}

// A freshly started keyring owns its bus name a moment before its login collection exists, so
// the first store may find no collection; it is tried again for a few seconds.
async function storeSecret(connectorId, record) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await storeSecretOnce(connectorId, record);
    } catch (error) {
      if (attempt >= 50 || !/does not exist|locked/i.test(error.message)) throw error;
      await new Promise(r => setTimeout(r, 100));
    }
  }
}

function storeSecretOnce(connectorId, record) {
  return new Promise((resolve, reject) => {
    const child = spawn('secret-tool', ['store', '--label', `oauth-token@stillvane-${connectorId} (bench)`,
      'service', `stillvane-${connectorId}`, 'username', 'oauth-token', 'target', 'default',
      'application', 'stillvane'], { stdio: ['pipe', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', d => (stderr += d));
    child.once('error', reject);
    child.once('exit', code => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${stderr.trim()}`))));
    child.stdin.end(JSON.stringify(record));
  });
}

/** Connects Slack and Outlook as a finished connect would have: records in the keyring. */
async function connect() {
  await admin('POST', 'reset');
  await admin('POST', 'scenario', { seed: 'bench' });
  const slack = await admin('POST', 'token', { service: 'slack' });
  const outlook = await admin('POST', 'token', { service: 'outlook' });
  await storeSecret('slack', { accessToken: slack.accessToken, userId: slack.userId, teamId: slack.teamId });
  await storeSecret('outlook', {
    accessToken: outlook.accessToken,
    refreshToken: outlook.refreshToken,
    expiresAt: new Date(Date.now() + outlook.expiresIn * 1000).toISOString(),
    accountEmail: outlook.accountEmail,
  });
  return { slackUser: slack.userId };
}

/** What one sync asked of the services since the log was last emptied; throws unless it is the expected set. */
async function checkedRequests(who) {
  const log = await admin('GET', 'requests');
  const search = log.filter(r => r.path === '/api/search.messages');
  const lookups = log.filter(r => r.path === '/api/users.info');
  const inbox = log.filter(r => r.path === '/v1.0/me/mailFolders/inbox/messages');
  const other = log.filter(r => !search.includes(r) && !lookups.includes(r) && !inbox.includes(r));
  const refused = log.filter(r => r.status !== 200);
  if (search.length !== 1 || lookups.length !== LOOKUPS || inbox.length !== 1 || other.length || refused.length)
    throw new Error(`${who}: the services saw ${search.length} searches, ${lookups.length} look-ups, ` +
      `${inbox.length} inbox queries, ${other.length} other requests, ${refused.length} not answered 200`);
  return { search: search[0], lookups, inbox: inbox[0] };
}

const syncScript = `
const done = arguments[arguments.length - 1];
const [count, waiting, label, deleteSql, countSql, tracing] = arguments;
${PAGE_HELPERS}
const invoke = window.__STILLVANE__.invoke;
(async () => {
  await until(() => document.querySelector('[data-testid="triage-view"]') && nav(), 'Triage');
  const db = await invoke('plugin:sql|load', { db: 'sqlite:stillvane.db' });
  const shown = () => parseInt((document.querySelector('[data-testid="triage-count"]')?.textContent ?? '')
    .replace(/[,.\\s\\u202f]/g, ''), 10);
  // Dismiss the last sync's mentions from the keyboard. The list is windowed: scroll until the
  // first of them is drawn (with a year of history it is below the overdue ones).
  const view = document.querySelector('[data-testid="triage-view"]');
  const synced = (el) => el && el.dataset && typeof el.dataset.mentionId === 'string' && !el.dataset.mentionId.startsWith('seed-');
  view.scrollTop = 0;
  await frame(); await frame();
  let first = null;
  while (!(first = [...document.querySelectorAll('[data-testid="mention-card"]')].find(synced))) {
    if (view.scrollTop + view.clientHeight >= view.scrollHeight - 1) throw new Error('no synced card to dismiss');
    view.scrollTop += view.clientHeight;
    await frame(); await frame();
  }
  first.focus();
  while (shown() > waiting - count) {
    const card = document.activeElement;
    if (!synced(card)) throw new Error('the focus left the synced cards with ' + shown() + ' shown');
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'e', bubbles: true, cancelable: true }));
    await frame();
  }
  document.activeElement?.blur?.();
  view.scrollTop = 0;
  // Their writes land, then their rows go.
  await sleep(300);
  await invoke('plugin:sql|execute', { db, query: deleteSql, values: [] });
  await frame(); await frame(); await sleep(200);

  let writes = 0, t0 = 0, dataAt = null, fresh = null, commitAt = null, paintedAt = null;
  let resolveData, resolvePainted;
  const data = new Promise((r) => (resolveData = r));
  const painted = new Promise((r) => (resolvePainted = r));
  const errors = [];
  const consoleError = console.error;
  console.error = (...args) => { errors.push(args.map(String).join(' ')); consoleError(...args); };
  // Every page call goes through this method of the handler: the wrapper sees the upserts answer
  // and the list read after the last of them.
  // Where the time goes, on the page's clock: per kind of call, how many, the first sent and the
  // last answered (from the click), and the sum of their times in flight.
  const kinds = {}; const trace = [];
  const isWrite = (text) => (typeof text === 'string' ? text : JSON.stringify(text)).includes('INSERT INTO mentions');
  const isList = (cmd, query) => cmd === 'plugin:sql|select' && typeof query === 'string' && /\\bfrom\\s+mentions\\b/i.test(query);
  const kindOf = (message, cmd, query) =>
    isWrite(message) ? 'upsert' : isList(cmd, query) ? 'list'
      : cmd === 'http_get_json' ? 'http' : String(cmd).replace(/^plugin:/, '');
  // How many of a reply's rows a sync wrote (ids other than the stored history's).
  const freshIn = (reply) => {
    if (typeof reply === 'string') return (reply.match(/"id":"(?!seed-)/g) || []).length;
    return Array.isArray(reply) ? reply.filter((r) => r && typeof r.id === 'string' && !r.id.startsWith('seed-')).length : 0;
  };
  handler.postMessage = (text) => {
    const reply = post(text);
    const message = parsed(text);
    const cmd = message && message.cmd, query = message && message.args && message.args.query;
    if (cmd && t0) {
      const sentAt = performance.now();
      const k = (kinds[kindOf(text, cmd, query)] ??= { n: 0, first: Infinity, last: 0, busy: 0 });
      k.n++;
      k.first = Math.min(k.first, sentAt - t0);
      const ev = [kindOf(text, cmd, query), Math.round((sentAt - t0) * 10) / 10, null]; trace.push(ev);
      reply.then(() => { const at = performance.now(); ev[2] = Math.round((at - t0) * 10) / 10; k.last = Math.max(k.last, at - t0); k.busy += at - sentAt; }, () => {});
    }
    if (cmd && t0 && isWrite(text)) {
      writes++;
    } else if (t0 && isList(cmd, query)) {
      reply.then((text) => {
        if (dataAt !== null) return;
        const n = freshIn(text);
        if (n < count) return;
        dataAt = performance.now();
        mark('end:' + label);
        fresh = n;
        resolveData();
      }, () => {});
    }
    return reply;
  };
  const observer = new MutationObserver(() => {
    if (dataAt === null || commitAt !== null || cards() === 0 || shown() !== waiting) return;
    commitAt = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => { paintedAt = performance.now(); resolvePainted(); }));
  });
  observer.observe(document.body, { childList: true, subtree: true });
  try {
    mark('begin:' + label);
    t0 = performance.now();
    // How long the page's own thread was held up in the run: a message posted to itself that
    // comes back late shows a stretch of work (script, layout, a collection) in the meantime.
    // Only when tracing: the messages are tasks of their own on the thread the figure times.
    const busy = [];
    if (tracing) {
      const ping = new MessageChannel();
      let pingAt = performance.now();
      ping.port1.onmessage = () => {
        const now = performance.now();
        if (now - pingAt >= 2) busy.push(Math.round((pingAt - t0) * 10) / 10 + '+' + Math.round((now - pingAt) * 10) / 10);
        if (dataAt === null) { pingAt = performance.now(); ping.port2.postMessage(0); }
      };
      ping.port2.postMessage(0);
    }
    nav().click();
    const timeout = sleep(60000).then(() => 'timeout');
    if (await Promise.race([data, timeout]) === 'timeout')
      throw new Error('no list after the sync (write calls sent ' + writes +
        '; console: ' + errors.join(' | ') + ')');
    if (await Promise.race([painted, timeout]) === 'timeout')
      throw new Error('the ' + count + ' cards were not painted (cards: ' + cards() + ', count line: ' + shown() + ')');
    // Let the rest of the run (the connection list) finish before the next one.
    await sleep(500);
    const phases = Object.entries(kinds).map(([name, k]) =>
      name + ':' + k.n + '@' + Math.round(k.first) + '-' + Math.round(k.last) + '/' + Math.round(k.busy)).join(',');
    const written = await invoke('plugin:sql|select', { db, query: countSql, values: [] });
    const stored = (typeof written === 'string' ? JSON.parse(written) : written)[0].n;
    done({ data_ms: dataAt - t0, painted_ms: paintedAt - t0, writes, stored, fresh, errors, phases, trace: trace.map(e => e.join(':')).join(' ') + ' busy:' + busy.join(',') });
  } finally {
    delete handler.postMessage;
    console.error = consoleError;
  }
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

const USER_MENTION = /<@([A-Z0-9]+)>/g;

/** The direct script's sync: the app's requests, in the connectors' order. */
async function directSync(requests, self, getJson) {
  const t0 = process.hrtime.bigint();
  const lookupUrl = new URL(requests.lookups[0].path, origins.slackApi).href;
  const slackToken = requests.search.headers.authorization;
  await Promise.all([
    (async () => {
      const reply = await getJson(`${origins.slackApi}${requests.search.path}?${requests.search.rawQuery}`, slackToken);
      const ids = new Set(reply.messages.matches.flatMap(m => [...m.text.matchAll(USER_MENTION)].map(([, id]) => id)));
      ids.delete(self);
      await Promise.all([...ids].map(id => getJson(`${lookupUrl}?user=${id}`, slackToken)));
    })(),
    getJson(`${origins.graph}${requests.inbox.path}?${requests.inbox.rawQuery}`, requests.inbox.headers.authorization),
  ]);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const withFetch = async (url, authorization) => (await fetch(url, { headers: { authorization } })).json();

const freshAgentless = (url, authorization) =>
  new Promise((resolve, reject) => {
    const request = http.get(url, { agent: false, headers: { authorization } }, response => {
      const chunks = [];
      response.on('data', c => chunks.push(c));
      response.on('end', () => {
        try {
          resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        } catch (e) {
          reject(e);
        }
      });
      response.on('error', reject);
    });
    request.on('error', reject);
  });

async function main() {
  const { slackUser } = await connect();
  const session = await driver(port).open(binary);
  try {
    // The start-up sync of a freshly connected app: wait for its 40 cards, then let it settle.
    await session.run(`
      const done = arguments[arguments.length - 1];
      ${PAGE_HELPERS}
      const shown = () => parseInt((document.querySelector('[data-testid="triage-count"]')?.textContent ?? '')
        .replace(/[,.\\s\\u202f]/g, ''), 10);
      until(() => cards() > 0 && shown() === arguments[0], 'the start-up sync', 60000)
        .then(() => sleep(1500)).then(() => done({}), (e) => done({ error: String(e.message) }));`, [STORED_NEW + MENTIONS]);
    for (let round = 0; round <= Number(runs); round++) {
      const label = round === 0 ? `${LABEL}-warmup` : LABEL;
      await admin('DELETE', 'requests');
      const r = await session.run(syncScript, [MENTIONS, STORED_NEW + MENTIONS, label, DELETE_SYNCED_SQL, COUNT_SYNCED_SQL,
        Boolean(process.env.BENCH_SYNC_TRACE)]);
      const requests = await checkedRequests('the app');
      if (r.stored !== MENTIONS || r.fresh !== MENTIONS)
        throw new Error(`the app stored ${r.stored} mentions and listed ${r.fresh}, not ${MENTIONS}`);

      await admin('DELETE', 'requests');
      const fetchMs = await directSync(requests, slackUser, withFetch);
      await checkedRequests('the direct script (fetch)');
      await admin('DELETE', 'requests');
      const freshMs = await directSync(requests, slackUser, freshAgentless);
      await checkedRequests('the direct script (node:http)');
      if (round === 0) continue;
      console.log(`${LABEL}-run round=${round} page_data_ms=${Math.round(r.data_ms)} page_painted_ms=${Math.round(r.painted_ms)} ` +
        `direct_fetch_ms=${fetchMs.toFixed(2)} direct_fresh_ms=${freshMs.toFixed(2)} calls=${r.phases}` +
        (r.errors.length ? ` page_errors=${JSON.stringify(r.errors)}` : ''));
      // Every call of the run, kind:sent:answered in ms from the click, for a closer look.
      if (process.env.BENCH_SYNC_TRACE) console.log(`${LABEL}-trace round=${round} ${r.trace}`);
    }
  } finally {
    await session.close();
  }
}

main().catch(e => {
  console.error(`sync: ${e.message}`);
  process.exit(1);
});
