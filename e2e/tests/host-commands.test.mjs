// The host's own commands called from the real page: the keychain against the session's
// gnome-keyring, the HTTP relay against a loopback server, and the OAuth loopback receiver
// completed by a request made here, as the browser's redirect would make it.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { startDriven } from '../lib/driven.mjs';
import { freePort, run, waitFor } from '../lib/proc.mjs';
import { startRecorder } from '../lib/recorder.mjs';

let app;
let catcher;
let server;

const TOKEN_ANSWER = '{"error":"invalid_grant","error_description":"Invalid code"}';

before(async () => {
  catcher = await startCatcher();
  server = await startRecorder({
    '/api/users.info': { body: '{"ok":true,"user":{"id":"U1","name":"ada"}}' },
    '/oauth/token': { status: 401, body: TOKEN_ANSWER },
    '/token': { body: '{"access_token":"at-1","expires_in":3600}' },
  });
  // The app's HTTP goes through the catcher as its proxy; loopback addresses must bypass it.
  app = await startDriven({ extraEnv: catcher.proxyEnv });
});

after(async () => {
  await app?.quit();
  await server?.close();
  await catcher?.close();
});

/** What another client of the Secret Service finds under the pair, or null. */
async function lookUp(service, account) {
  return run('secret-tool', ['lookup', 'service', service, 'username', account]).catch(() => null);
}

test('keychain_set, keychain_get and keychain_delete store, read and remove a secret in the session keyring', async () => {
  const service = `stillvane-e2e-${process.pid}`;
  const account = 'oauth-token';
  const secret = '{"accessToken":"xoxp-1 ü","refreshToken":null}';
  assert.deepEqual(await app.invoke('keychain_set', { service, account, secret }), { ok: true, value: null });
  assert.equal(await lookUp(service, account), secret, 'the item is in the keyring, not only in the app');
  assert.deepEqual(await app.invoke('keychain_get', { service, account }), { ok: true, value: secret });
  assert.deepEqual(await app.invoke('keychain_delete', { service, account }), { ok: true, value: null });
  assert.equal(await lookUp(service, account), null);
  assert.deepEqual(await app.invoke('keychain_get', { service, account }), { ok: true, value: null });
});

test('the HTTP relay sends each request as the page gave it and answers with the parsed body', async () => {
  const cases = [
    {
      cmd: 'http_get_json',
      args: { url: `${server.origin}/api/users.info?user=U1&include_locale=true`, bearerToken: 'xoxp-abc' },
      request: { method: 'GET', url: '/api/users.info?user=U1&include_locale=true', contentType: undefined,
        authorization: 'Bearer xoxp-abc', body: '' },
      answer: { ok: true, user: { id: 'U1', name: 'ada' } },
    },
    {
      // A token endpoint's error object is an answer, not a failure, whatever the status.
      cmd: 'http_post_json',
      args: { url: `${server.origin}/oauth/token`, bearerToken: null,
        body: { grant_type: 'authorization_code', code: 'c 1', redirect_uri: 'http://127.0.0.1:17652/callback' } },
      request: { method: 'POST', url: '/oauth/token', contentType: 'application/json', authorization: undefined,
        body: '{"grant_type":"authorization_code","code":"c 1","redirect_uri":"http://127.0.0.1:17652/callback"}' },
      answer: JSON.parse(TOKEN_ANSWER),
    },
    {
      cmd: 'http_post_form',
      args: { url: `${server.origin}/token`,
        form: { client_id: 'id-1', scope: 'chat:write users:read', redirect_uri: 'http://localhost:17653/callback' } },
      request: { method: 'POST', url: '/token', contentType: 'application/x-www-form-urlencoded',
        authorization: undefined },
      // The fields come in no particular order; each one encoded as the form serializer does.
      formFields: ['client_id=id-1', 'redirect_uri=http%3A%2F%2Flocalhost%3A17653%2Fcallback',
        'scope=chat%3Awrite+users%3Aread'],
      answer: { access_token: 'at-1', expires_in: 3600 },
    },
  ];
  for (const c of cases) {
    const seen = server.requests.length;
    assert.deepEqual(await app.invoke(c.cmd, c.args), { ok: true, value: c.answer }, c.cmd);
    assert.equal(server.requests.length, seen + 1, `${c.cmd}: one request`);
    const got = server.requests[seen];
    const body = got.body.toString('utf8');
    assert.deepEqual({
      method: got.method, url: got.url, contentType: got.headers['content-type'],
      authorization: got.headers.authorization, ...(c.formFields ? {} : { body }),
    }, c.request, c.cmd);
    assert.equal(got.headers.accept, '*/*', `${c.cmd}: Accept`);
    if (c.formFields) assert.deepEqual(body.split('&').sort(), c.formFields, `${c.cmd}: form body ${body}`);
  }
  assert.deepEqual(catcher.requests, [], 'loopback calls do not go through the proxy');
});

test('http_post_json bodies reach the wire with their members in the page\'s order, call after call', async () => {
  // The order used to be lost on some calls and not others: one call proves little.
  const body = { zeta: 1, grant_type: 'authorization_code', code: 'c', alpha: { y: 1, b: 2, m: [3, { q: 1, c: 2 }] },
    redirect_uri: 'r', mid: null, beta: true, kappa: 'k' };
  const want = JSON.stringify(body);
  const got = [];
  for (let i = 0; i < 12; i++) {
    const seen = server.requests.length;
    const answer = await app.invoke('http_post_json', { url: `${server.origin}/token`, bearerToken: null, body });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    got.push(server.requests[seen].body.toString('utf8'));
  }
  assert.deepEqual(got, Array(12).fill(want));
});

function refused(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(false); });
    socket.once('error', (error) => resolve(error.code === 'ECONNREFUSED'));
  });
}

test('await_oauth_callback answers the browser\'s redirect and resolves with its code and state', async () => {
  const port = await freePort();
  const waiting = app.invoke('await_oauth_callback', { port });
  // The listener opens when the command starts; until then the connection is refused.
  const response = await waitFor(() => fetch(`http://127.0.0.1:${port}/callback?code=c&state=s`).catch(() => undefined),
    { what: `the receiver to listen on port ${port}` });
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(await response.text(),
    '<html><body style="font-family: -apple-system, sans-serif; padding: 40px; color: #333;">'
    + 'Connected — you can close this tab and go back to Stillvane.</body></html>');
  const result = await waiting;
  assert.deepEqual(result, { ok: true, value: { code: 'c', state: 's' } });
  assert.deepEqual(Object.keys(result.value), ['code', 'state']);
  assert.equal(await refused(port), true, 'the listener is closed after the one request');
});
