// A front for two of the fake services, the Slack Web API and Graph, on the ports the app was
// built against. By default it passes every request on to the real fakes behind it; switched to
// a fault it answers as a broken or hostile server would instead, and switched to "bulk" the
// Slack search answers with many generated matches at once.
import http from 'node:http';
import { SLACK_SELF, slackChannels, slackMatch, slackUsers } from '../fake-services/seed.mjs';

const TEN_MB = 10 * 1024 * 1024;
const HTML_PAGE = '<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>'
  + '<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>';

// Bytes that are not UTF-8: a Latin-1 byte, a lone continuation byte, a truncated sequence, an
// overlong encoding, an encoded surrogate and a byte that never occurs.
const BAD_UTF8 = Buffer.concat([
  Buffer.from('caf'), Buffer.from([0xe9]), Buffer.from(' \u00fc '), Buffer.from([0x80, 0xc3, 0x28]),
  Buffer.from(' '), Buffer.from([0xc0, 0xaf, 0xed, 0xa0, 0x80, 0xff]), Buffer.from(' end'),
]);

/** A reply of the service's own shape with `insert` in its text fields (author, title, text). */
function replyWith(service, insert) {
  const pieces = service === 'slackApi'
    ? ['{"ok":true,"messages":{"matches":[{"type":"message","user":"U2","username":"ann ', '","ts":"1714900000.000100",'
      + '"channel":{"id":"C024BE91L","name":"gen', '"},"text":"<@U1> ', '",'
      + '"permalink":"https://acme.slack.com/archives/C024BE91L/p1714900000000100"}]}}']
    : ['{"value":[{"id":"AAMkBADTEXT","subject":"', '","bodyPreview":"', '","from":{"emailAddress":{"name":"',
      '","address":"bad@contoso.example"}},"receivedDateTime":"2024-05-02T08:00:00Z","isRead":false,'
      + '"webLink":"https://outlook.office365.com/owa/?ItemID=AAMkBADTEXT","conversationId":"c1"}]}'];
  const parts = [];
  pieces.forEach((piece, i) => { if (i > 0) parts.push(insert); parts.push(Buffer.from(piece)); });
  return { status: 200, type: 'application/json; charset=utf-8', body: Buffer.concat(parts) };
}

/** The mention id that replyWith's item becomes. */
export const BAD_TEXT_MENTION = { slackApi: 'slack-1714900000.000100', graph: 'outlook-AAMkBADTEXT' };

/** What a faulted service answers, by fault name: status, content type and body bytes. */
const FAULT_BODIES = {
  'html-error': () => ({ status: 502, type: 'text/html', body: Buffer.from(HTML_PAGE) }),
  // A captive portal or a proxy's sign-in page, answered with a success status.
  'html-ok': () => ({ status: 200, type: 'text/html; charset=utf-8', body: Buffer.from(`<html><body>${'<p>Sign in to the network</p>'.repeat(50)}</body></html>`) }),
  'huge-json': service => ({
    status: 200,
    type: 'application/json',
    body: Buffer.from(service === 'slackApi'
      ? `{"ok":true,"messages":{"matches":[],"padding":"${'x'.repeat(TEN_MB)}"}}`
      : `{"value":[],"padding":"${'x'.repeat(TEN_MB)}"}`),
  }),
  'huge-garbage': () => ({ status: 200, type: 'application/json', body: Buffer.alloc(TEN_MB, 'garbage{[') }),
  'deep-array': () => ({ status: 200, type: 'application/json', body: Buffer.from(`${'['.repeat(100_000)}${']'.repeat(100_000)}`) }),
  'deep-object': () => ({ status: 200, type: 'application/json', body: Buffer.from(`${'{"a":'.repeat(100_000)}1${'}'.repeat(100_000)}`) }),
  // Raw bytes that are not UTF-8 inside the strings of an otherwise sound reply.
  'bad-utf8': service => replyWith(service, BAD_UTF8),
  // A JSON escape of half a surrogate pair, which no UTF-8 text can hold.
  'lone-surrogate': service => replyWith(service, Buffer.from('x \\ud800 y')),
  // Control characters and markup inside the strings.
  'markup': service => replyWith(service, Buffer.from('<img src=x onerror=alert(1)>\\u0000\\u001b[31m')),
};

export const FAULTS = Object.freeze([
  ...Object.keys(FAULT_BODIES),
  // The connection is taken and nothing is ever written until release().
  'hang',
  // Headers that promise more body than is sent before the connection closes.
  'truncated',
  // Headers, then one byte of JSON white space every two seconds, until release(): each read
  // gets something, so no per-read timeout fires. Not in the fault tests' table; see the soak.
  'drip',
  'redirect-other-host', 'redirect-other-port', 'redirect-https', 'redirect-file', 'redirect-loop',
]);

/** Generated Slack search matches mentioning the user, the i-th with a ts that grows with i. */
export function bulkMatch(i) {
  const ts = `${1_700_000_000 + i}.000100`;
  return slackMatch({ channel: 'C024BE91L', user: 'U2', ts, text: `<@${SLACK_SELF}> bulk mention ${i}` },
    slackUsers(), slackChannels());
}

/** The stored mention row that bulkMatch(i) becomes, in the columns the tests compare. */
export function bulkRow(i) {
  const m = bulkMatch(i);
  return {
    id: `slack-${m.ts}`, author: 'ann', context_title: '#general', snippet: `@you bulk mention ${i}`,
    url: m.permalink, created_at: new Date((1_700_000_000 + i) * 1000).toISOString(),
  };
}

function bulkReply(count) {
  // Built as text in one go: JSON.stringify of 10,000 matches is fine, this is only quicker.
  const matches = [];
  for (let i = 0; i < count; i++) matches.push(JSON.stringify(bulkMatch(i)));
  return Buffer.from(`{"ok":true,"query":"<@${SLACK_SELF}>","messages":{"total":${count},`
    + `"pagination":{"total_count":${count},"page":1,"per_page":${count},"page_count":1},`
    + `"matches":[${matches.join(',')}]}}`);
}

/**
 * Starts the front. `listen` maps service name (slackApi, graph) to the port the app calls;
 * `upstream` maps the same names to the fakes' origins. `elsewhere` is a recorder on another
 * loopback address and on another port of this one, where redirects lead.
 */
export async function startFront({ listen, upstream }) {
  const modes = Object.fromEntries(Object.keys(listen).map(s => [s, { kind: 'pass' }]));
  const requests = [];
  const held = new Map(Object.keys(listen).map(s => [s, new Set()]));
  const servers = [];
  let bulkCache = null;

  const elsewhere = { requests: [], origins: {} };
  for (const [name, host] of [['otherHost', '127.0.0.2'], ['otherPort', '127.0.0.1']]) {
    const server = http.createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        elsewhere.requests.push({ at: name, method: req.method, url: req.url, headers: { ...req.headers } });
        res.writeHead(200, { 'content-type': 'application/json' }).end('{"ok":false,"error":"not_authed"}');
      });
    });
    server.on('clientError', (error, socket) => {
      elsewhere.requests.push({ at: name, clientError: error.code ?? String(error) });
      socket.destroy();
    });
    await new Promise(resolve => server.listen(0, host, resolve));
    servers.push(server);
    elsewhere.origins[name] = `http://${host}:${server.address().port}`;
  }

  function fault(service, kind, req, res) {
    const self = `http://${req.headers.host}`;
    const to = location => res.writeHead(302, { location, 'content-type': 'text/html', 'content-length': 0 }).end();
    switch (kind) {
      case 'hang': {
        const socket = req.socket;
        held.get(service).add(socket);
        socket.once('close', () => held.get(service).delete(socket));
        return;
      }
      case 'drip': {
        const socket = req.socket;
        held.get(service).add(socket);
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': 10_000_000 });
        const timer = setInterval(() => res.write(' '), 2000);
        socket.once('close', () => { clearInterval(timer); held.get(service).delete(socket); });
        return;
      }
      case 'truncated':
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': 100_000 });
        res.write('{"ok":true,"messages":{"matches":[');
        setTimeout(() => req.socket.destroy(), 50);
        return;
      case 'redirect-other-host': return to(`${elsewhere.origins.otherHost}${req.url}`);
      case 'redirect-other-port': return to(`${elsewhere.origins.otherPort}${req.url}`);
      case 'redirect-https': return to(`${elsewhere.origins.otherPort.replace('http:', 'https:')}${req.url}`);
      case 'redirect-file': return to('file:///etc/passwd');
      case 'redirect-loop': return to(`${self}${req.url}`);
      default: {
        const { status, type, body } = FAULT_BODIES[kind](service);
        res.writeHead(status, { 'content-type': type, 'content-length': body.length }).end(body);
      }
    }
  }

  function pass(service, req, body, res) {
    const target = new URL(req.url, upstream[service]);
    const headers = { ...req.headers, host: target.host };
    const out = http.request(target, { method: req.method, headers }, upstreamRes => {
      res.writeHead(upstreamRes.statusCode, upstreamRes.headers);
      upstreamRes.pipe(res);
    });
    out.on('error', error => res.writeHead(599, { 'content-type': 'text/plain' }).end(`front: ${error.message}`));
    out.end(body);
  }

  for (const [service, port] of Object.entries(listen)) {
    const server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', c => chunks.push(c));
      req.on('end', () => {
        const mode = modes[service];
        const url = new URL(req.url, 'http://front');
        requests.push({ service, method: req.method, path: url.pathname, url: req.url, headers: { ...req.headers }, mode: mode.kind, at: Date.now() });
        const isSearch = service === 'slackApi' && url.pathname === '/api/search.messages';
        const isMail = service === 'graph' && url.pathname.endsWith('/mailFolders/inbox/messages');
        if (mode.kind === 'bulk' && isSearch) {
          bulkCache = bulkCache?.count === mode.count ? bulkCache : { count: mode.count, body: bulkReply(mode.count) };
          res.writeHead(200, { 'content-type': 'application/json; charset=utf-8', 'content-length': bulkCache.body.length });
          res.end(bulkCache.body);
        } else if (mode.kind !== 'pass' && mode.kind !== 'bulk' && (isSearch || isMail)) {
          fault(service, mode.kind, req, res);
        } else {
          pass(service, req, Buffer.concat(chunks), res);
        }
      });
    });
    // Keep-alive sockets would hold close() up; the app opens a new session per call anyway.
    server.keepAliveTimeout = 1000;
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', resolve);
    });
    servers.push(server);
  }

  return {
    requests,
    elsewhere,
    /** 'pass', 'bulk' (Slack only; `count` matches) or one of FAULTS, for the service's fetch. */
    set(service, kind, { count = 10_000 } = {}) {
      if (!(service in modes)) throw new Error(`no front for ${service}`);
      if (kind !== 'pass' && kind !== 'bulk' && !FAULTS.includes(kind)) throw new Error(`unknown fault ${kind}`);
      modes[service] = { kind, count };
    },
    /** How many connections the "hang" and "drip" faults hold for the service now. */
    pending: service => held.get(service).size,
    /** Closes the held connections, as a server that finally gives up would. */
    release(service) {
      for (const socket of held.get(service)) socket.destroy();
    },
    async close() {
      for (const service of held.keys()) this.release(service);
      await Promise.all(servers.map(s => new Promise(resolve => { s.close(resolve); s.closeAllConnections(); })));
    },
  };
}
