// The stand-in browser follows an authorize page to the app's loopback receiver, loads nothing
// outside loopback, and is what GIO launches for http once installed.
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BROWSER_SCRIPT, execArgument, installStandInBrowser, mergeMimeApps } from './install-browser.mjs';
import { CLIENTS, SERVICES } from './config.mjs';
import { startFakeServices } from './server.mjs';

const CONFIRMATION = 'Connected — you can close this tab and go back to Stillvane.';

let receiver;
let receiverPort;
let received = [];
let fakes;
let tmp;

before(async () => {
  // Plays the app's loopback receiver: takes the redirect and answers with a confirmation.
  receiver = http.createServer((request, response) => {
    received.push({ url: request.url, host: request.headers.host });
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<html><body>${CONFIRMATION}</body></html>`);
  });
  await new Promise(resolve => receiver.listen(0, '127.0.0.1', resolve));
  receiverPort = receiver.address().port;
  fakes = await startFakeServices({
    ports: Object.fromEntries(SERVICES.map(s => [s, 0])),
    clients: {
      ...CLIENTS,
      slack: { ...CLIENTS.slack, redirectUri: `http://127.0.0.1:${receiverPort}/callback` },
      microsoft: { ...CLIENTS.microsoft, redirectUri: `http://localhost:${receiverPort}/callback` },
    },
  });
  tmp = mkdtempSync(join(tmpdir(), 'stand-in-browser-'));
});
after(async () => {
  await fakes.close();
  await new Promise(resolve => receiver.close(resolve));
  rmSync(tmp, { recursive: true, force: true });
});

const readLog = file => (existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map(l => JSON.parse(l)) : []);

function runBrowser(url, logFile) {
  return new Promise(resolve => execFile(process.execPath, [BROWSER_SCRIPT, '--log', logFile, url], () => resolve(readLog(logFile))));
}

function slackAuthorizeUrl() {
  const u = new URL('/oauth/v2/authorize', fakes.origins.slackWeb);
  u.searchParams.set('client_id', CLIENTS.slack.clientId);
  u.searchParams.set('user_scope', 'search:read,users:read,chat:write');
  u.searchParams.set('redirect_uri', `http://127.0.0.1:${receiverPort}/callback`);
  u.searchParams.set('code_challenge', 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  u.searchParams.set('code_challenge_method', 'S256');
  u.searchParams.set('state', 'the-state');
  return u.href;
}

describe('stand-in browser', () => {
  it('follows the authorize redirect to the receiver and logs every step', async () => {
    received = [];
    const log = await runBrowser(slackAuthorizeUrl(), join(tmp, 'slack.log'));
    assert.equal(received.length, 1);
    const callback = new URL(received[0].url, 'http://x');
    assert.equal(callback.pathname, '/callback');
    assert.equal(callback.searchParams.get('state'), 'the-state');
    assert.match(callback.searchParams.get('code'), /^slack-code-/);

    assert.deepEqual(log.map(e => [e.event, e.status]), [['open', undefined], ['redirect', 302], ['done', 200]]);
    assert.equal(log[1].location, `http://127.0.0.1:${receiverPort}${received[0].url}`);
    assert.match(log[2].body, new RegExp(CONFIRMATION));
  });

  it('reaches a localhost redirect URI over IPv4 and keeps its Host', async () => {
    received = [];
    const u = new URL('/common/oauth2/v2.0/authorize', fakes.origins.msLogin);
    for (const [k, v] of Object.entries({
      client_id: CLIENTS.microsoft.clientId,
      response_type: 'code',
      redirect_uri: `http://localhost:${receiverPort}/callback`,
      response_mode: 'query',
      scope: 'openid profile offline_access https://graph.microsoft.com/Mail.Read',
      state: 's',
      code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
      code_challenge_method: 'S256',
    }))
      u.searchParams.set(k, v);
    await runBrowser(u.href, join(tmp, 'ms.log'));
    assert.equal(received.length, 1);
    assert.equal(received[0].host, `localhost:${receiverPort}`);
  });

  it('loads nothing outside plain-http loopback', async () => {
    received = [];
    for (const url of ['https://acme.slack.com/archives/C024BE91L/p1714554000123456', 'http://example.com/', 'mailto:a@b.example']) {
      const log = await runBrowser(url, join(tmp, `outside-${received.length}-${url.length}.log`));
      assert.deepEqual(log.map(e => e.event), ['open', 'not-fetched'], url);
    }
    assert.deepEqual(received, []);
  });
});

describe('installing the stand-in browser', () => {
  it('quotes Exec arguments as desktop entries require', () => {
    assert.equal(execArgument('/opt/my dir/node'), '"/opt/my dir/node"');
    assert.equal(execArgument('/a/$b"c`d'), '"/a/\\\\$b\\\\"c\\\\`d"');
    assert.equal(execArgument('/logs/100%'), '"/logs/100%%"');
  });

  it('becomes the default for http, https and HTML while keeping other defaults', () => {
    const merged = mergeMimeApps(
      '[Default Applications]\nx-scheme-handler/http=other.desktop\nx-scheme-handler/mailto=mail.desktop\n',
    );
    const defaults = merged.split('[Added Associations]')[0];
    assert.match(defaults, /^x-scheme-handler\/http=stillvane-stand-in-browser\.desktop$/m);
    assert.match(defaults, /^x-scheme-handler\/https=stillvane-stand-in-browser\.desktop$/m);
    assert.match(defaults, /^text\/html=stillvane-stand-in-browser\.desktop$/m);
    assert.match(defaults, /^x-scheme-handler\/mailto=mail\.desktop$/m);
    assert.doesNotMatch(merged, /other\.desktop/);
  });

  const hasGio = ['gio', 'dbus-run-session'].every(tool => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0);

  it('is what `gio open` launches for an http URL under those XDG directories', { skip: !hasGio && 'gio or dbus-run-session missing' }, async () => {
    received = [];
    const home = join(tmp, 'home');
    const logFile = join(tmp, 'gio.log');
    const dataHome = join(home, 'data');
    const configHome = join(home, 'config');
    installStandInBrowser({ dataHome, configHome, logFile });
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      // No system applications: the only http handler is ours.
      XDG_DATA_DIRS: join(home, 'no-system-data'),
      GIO_USE_VFS: 'local',
    };
    // A private bus: GIO announces launches on the session bus and must not start one of its own.
    // The launched browser inherits gio's output, so waiting for that output to close would wait
    // for the browser too, while this process must keep serving it: wait for gio's exit only.
    const gio = spawn('dbus-run-session', ['--', 'gio', 'open', slackAuthorizeUrl()], { env, stdio: 'ignore' });
    const status = await new Promise(resolve => gio.on('exit', resolve));
    assert.equal(status, 0);
    for (let i = 0; i < 100 && !readLog(logFile).some(e => e.event === 'done' || e.event === 'error'); i++)
      await new Promise(resolve => setTimeout(resolve, 50));
    assert.deepEqual(readLog(logFile).map(e => e.event), ['open', 'redirect', 'done']);
    assert.equal(received.length, 1);
    assert.equal(new URL(received[0].url, 'http://x').searchParams.get('state'), 'the-state');
  });
});
