// The fake services answer the app's calls as the real services do, and refuse what they refuse.
//   node --test e2e/fake-services/
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import { CLIENTS, SERVICES } from './config.mjs';
import { ATLASSIAN_CLIENT_SECRET, startFakeServices } from './server.mjs';

const EPHEMERAL = Object.fromEntries(SERVICES.map(s => [s, 0]));
const GRAPH_SCOPES = ['Mail.Read', 'Mail.Send', 'User.Read'].map(s => `https://graph.microsoft.com/${s}`);
const MS_SCOPE = ['openid', 'profile', 'offline_access', ...GRAPH_SCOPES].join(' ');
const SLACK_USER_SCOPE = 'search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write';
const JIRA_SCOPE = 'offline_access read:jira-work read:jira-user read:confluence-content.summary read:confluence-user';

let clock = Date.parse('2024-05-01T12:00:00Z');
let fakes;
let o;

before(async () => {
  fakes = await startFakeServices({ ports: EPHEMERAL, now: () => clock });
  o = fakes.origins;
});
after(() => fakes.close());
beforeEach(() => fakes.reset());

function pkce() {
  const verifier = randomBytes(32).toString('base64url');
  return { verifier, challenge: createHash('sha256').update(verifier).digest('base64url') };
}

const url = (origin, path, params = {}) => {
  const u = new URL(path, origin);
  for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
  return u.href;
};

const get = (href, headers = {}) => fetch(href, { headers, redirect: 'manual' });
const postForm = (href, form, headers = {}) =>
  fetch(href, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...headers },
    body: new URLSearchParams(form).toString(),
  });
const postJson = (href, body, headers = {}) =>
  fetch(href, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
const bearer = token => ({ Authorization: `Bearer ${token}` });

/** Runs an authorize request and returns the redirect's query, or the non-redirect answer. */
async function authorize(href) {
  const response = await get(href);
  if (response.status !== 302) return { response, text: await response.text() };
  return { response, redirect: new URL(response.headers.get('location')) };
}

// --- Slack ---

function slackAuthorizeUrl(challenge, overrides = {}) {
  return url(o.slackWeb, '/oauth/v2/authorize', {
    client_id: CLIENTS.slack.clientId,
    user_scope: SLACK_USER_SCOPE,
    redirect_uri: CLIENTS.slack.redirectUri,
    code_challenge: challenge,
    code_challenge_method: 'S256',
    state: 'st-1',
    ...overrides,
  });
}

async function slackConnect() {
  const { verifier, challenge } = pkce();
  const { redirect } = await authorize(slackAuthorizeUrl(challenge));
  const reply = await postForm(`${o.slackApi}/api/oauth.v2.access`, {
    client_id: CLIENTS.slack.clientId,
    redirect_uri: CLIENTS.slack.redirectUri,
    code: redirect.searchParams.get('code'),
    code_verifier: verifier,
  });
  return (await reply.json()).authed_user.access_token;
}

describe('Slack', () => {
  it('runs the PKCE connect, answers the page cross-origin, and serves search, users and replies', async () => {
    const { verifier, challenge } = pkce();
    const { redirect } = await authorize(slackAuthorizeUrl(challenge));
    assert.equal(redirect.origin + redirect.pathname, 'http://127.0.0.1:17652/callback');
    assert.equal(redirect.searchParams.get('state'), 'st-1');

    const exchange = await postForm(
      `${o.slackApi}/api/oauth.v2.access`,
      {
        client_id: CLIENTS.slack.clientId,
        redirect_uri: CLIENTS.slack.redirectUri,
        code: redirect.searchParams.get('code'),
        code_verifier: verifier,
      },
      { Origin: 'stillvane://localhost' },
    );
    assert.equal(exchange.headers.get('access-control-allow-origin'), '*');
    const tokens = await exchange.json();
    assert.equal(tokens.ok, true);
    assert.deepEqual(tokens.team, { id: 'T0ACME001', name: 'Acme Corp' });
    assert.equal(tokens.authed_user.id, 'U1');
    assert.equal(tokens.authed_user.scope, SLACK_USER_SCOPE);
    const token = tokens.authed_user.access_token;

    const search = await (
      await get(url(o.slackApi, '/api/search.messages', { query: '<@U1>', sort: 'timestamp', count: '20' }), bearer(token))
    ).json();
    assert.equal(search.ok, true);
    const matches = search.messages.matches;
    // Newest first, two threads; a reply shows its thread only in its permalink.
    assert.deepEqual(
      matches.map(m => [m.ts, m.channel.name, m.user]),
      [
        ['1714641000.000400', 'design', 'U2'],
        ['1714640400.000300', 'design', 'U4'],
        ['1714554600.000200', 'general', 'U3'],
        ['1714554000.123456', 'general', 'U2'],
      ],
    );
    assert.ok(matches.every(m => !('thread_ts' in m)));
    assert.equal(
      matches[2].permalink,
      'https://acme.slack.com/archives/C024BE91L/p1714554600000200?thread_ts=1714554000.123456&cid=C024BE91L',
    );
    assert.equal(matches[3].permalink, 'https://acme.slack.com/archives/C024BE91L/p1714554000123456');

    const ann = await (await get(`${o.slackApi}/api/users.info?user=U2`, bearer(token))).json();
    assert.equal(ann.user.profile.display_name, 'Ann');

    const posted = await (
      await postJson(
        `${o.slackApi}/api/chat.postMessage`,
        { channel: 'C024BE91L', text: 'On it', thread_ts: '1714554600.000200' },
        bearer(token),
      )
    ).json();
    assert.equal(posted.ok, true);
    // The reply's ts was given; Slack files the message under that reply's thread.
    assert.equal(posted.message.thread_ts, '1714554000.123456');
    assert.equal(posted.warning, 'missing_charset');
    assert.deepEqual(
      fakes.posted().map(p => [p.service, p.channel, p.text]),
      [['slack', 'C024BE91L', 'On it']],
    );
  });

  it('refuses an authorize request with an unregistered client or redirect URI without redirecting', async () => {
    for (const overrides of [{ client_id: '11111111111111.22222222222222' }, { redirect_uri: 'http://127.0.0.1:9999/callback' }]) {
      const { response, text } = await authorize(slackAuthorizeUrl(pkce().challenge, overrides));
      assert.equal(response.status, 400, JSON.stringify(overrides));
      assert.equal(response.headers.get('location'), null);
      assert.match(text, /invalid_client_id|redirect_uri did not match/);
    }
  });

  const exchangeCases = [
    { name: 'a verifier that does not match the challenge', change: f => ({ ...f, code_verifier: pkce().verifier }), error: 'invalid_code_verifier' },
    { name: 'no verifier and no secret', change: ({ code_verifier, ...f }) => f, error: 'bad_client_secret' },
    { name: 'another redirect URI', change: f => ({ ...f, redirect_uri: 'http://127.0.0.1:17652/other' }), error: 'bad_redirect_uri' },
    { name: 'another client id', change: f => ({ ...f, client_id: '11111111111111.22222222222222' }), error: 'invalid_client_id' },
    { name: 'an unknown code', change: f => ({ ...f, code: 'made-up' }), error: 'invalid_code' },
  ];
  for (const { name, change, error } of exchangeCases)
    it(`refuses an exchange with ${name}: ${error}`, async () => {
      const { verifier, challenge } = pkce();
      const { redirect } = await authorize(slackAuthorizeUrl(challenge));
      const form = {
        client_id: CLIENTS.slack.clientId,
        redirect_uri: CLIENTS.slack.redirectUri,
        code: redirect.searchParams.get('code'),
        code_verifier: verifier,
      };
      const reply = await (await postForm(`${o.slackApi}/api/oauth.v2.access`, change(form))).json();
      assert.deepEqual(reply, { ok: false, error });
    });

  it('spends a code on its first use', async () => {
    const { verifier, challenge } = pkce();
    const { redirect } = await authorize(slackAuthorizeUrl(challenge));
    const form = {
      client_id: CLIENTS.slack.clientId,
      redirect_uri: CLIENTS.slack.redirectUri,
      code: redirect.searchParams.get('code'),
      code_verifier: verifier,
    };
    assert.equal((await (await postForm(`${o.slackApi}/api/oauth.v2.access`, form)).json()).ok, true);
    assert.deepEqual(await (await postForm(`${o.slackApi}/api/oauth.v2.access`, form)).json(), { ok: false, error: 'invalid_code' });
  });

  it('answers calls without a usable token, and the scenarios, with Slack errors', async () => {
    const token = await slackConnect();
    const search = `${o.slackApi}/api/search.messages?query=%3C%40U1%3E`;
    const cases = [
      { headers: {}, expect: { ok: false, error: 'not_authed' } },
      { headers: bearer('xoxp-made-up'), expect: { ok: false, error: 'invalid_auth' } },
      { scenario: { slack: 'revoked' }, expect: { ok: false, error: 'token_revoked' } },
      { scenario: { slack: 'error' }, status: 429, expect: { ok: false, error: 'ratelimited' } },
    ];
    for (const c of cases) {
      fakes.setScenario({ slack: 'ok', ...c.scenario });
      const response = await get(search, c.headers ?? bearer(token));
      assert.equal(response.status, c.status ?? 200);
      assert.deepEqual(await response.json(), c.expect);
    }
    fakes.setScenario({ slack: 'empty', slackUsers: 'not-found', reply: 'refuse' });
    assert.deepEqual((await (await get(search, bearer(token))).json()).messages.matches, []);
    assert.deepEqual(await (await get(`${o.slackApi}/api/users.info?user=U2`, bearer(token))).json(), {
      ok: false,
      error: 'user_not_found',
    });
    const refused = await postJson(`${o.slackApi}/api/chat.postMessage`, { channel: 'C024BE91L', text: 'x' }, bearer(token));
    assert.deepEqual(await refused.json(), { ok: false, error: 'not_in_channel' });
  });

  it('allows no content type in a preflight, so only a form post from the page gets through', async () => {
    const preflight = await fetch(`${o.slackApi}/api/oauth.v2.access`, {
      method: 'OPTIONS',
      headers: { Origin: 'stillvane://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    });
    assert.equal(preflight.headers.get('access-control-allow-origin'), '*');
    assert.doesNotMatch(preflight.headers.get('access-control-allow-headers'), /content-type/i);
  });

  it('has no Web API on the web origin', async () => {
    const response = await get(`${o.slackWeb}/api/search.messages?query=x`);
    assert.equal(response.status, 404);
  });
});

// --- Microsoft ---

function msAuthorizeUrl(challenge, overrides = {}) {
  return url(o.msLogin, '/common/oauth2/v2.0/authorize', {
    client_id: CLIENTS.microsoft.clientId,
    response_type: 'code',
    redirect_uri: CLIENTS.microsoft.redirectUri,
    response_mode: 'query',
    scope: MS_SCOPE,
    state: 'ms-state',
    code_challenge: challenge,
    code_challenge_method: 'S256',
    ...overrides,
  });
}

async function msCodeAndVerifier() {
  const { verifier, challenge } = pkce();
  const { redirect } = await authorize(msAuthorizeUrl(challenge));
  return { code: redirect.searchParams.get('code'), verifier };
}

const msTokenForm = ({ code, verifier }) => ({
  client_id: CLIENTS.microsoft.clientId,
  scope: MS_SCOPE,
  code,
  redirect_uri: CLIENTS.microsoft.redirectUri,
  grant_type: 'authorization_code',
  code_verifier: verifier,
});

const decodeJwt = token => JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));

// Graph sorts a filtered list only by a property the filter names first, hence the bound.
const INBOX_QUERY = {
  $filter: 'receivedDateTime ge 1900-01-01T00:00:00Z and isRead eq false',
  $orderby: 'receivedDateTime desc',
  $top: '20',
  $select: 'id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId',
};

describe('Microsoft identity platform and Graph', () => {
  it('exchanges a PKCE code, serves the unread inbox, accepts a reply and refreshes', async () => {
    const grant = await msCodeAndVerifier();
    const tokens = await (await postForm(`${o.msLogin}/common/oauth2/v2.0/token`, msTokenForm(grant))).json();
    assert.equal(tokens.token_type, 'Bearer');
    assert.equal(tokens.expires_in, 3599);
    assert.ok(tokens.refresh_token);
    const claims = decodeJwt(tokens.id_token);
    assert.equal(claims.preferred_username, 'zoe.rivera@contoso.example');
    assert.equal(claims.name, 'Zoë Rivera');
    assert.equal(claims.aud, CLIENTS.microsoft.clientId);

    const inbox = await get(url(o.graph, '/v1.0/me/mailFolders/inbox/messages', INBOX_QUERY), bearer(tokens.access_token));
    assert.equal(inbox.status, 200);
    const { value } = await inbox.json();
    // Unread only, newest first, one conversation, the selected fields and the etag.
    assert.deepEqual(
      value.map(m => m.receivedDateTime),
      ['2024-05-01T11:20:00Z', '2024-05-01T10:40:00Z', '2024-05-01T09:05:00Z', '2024-05-01T08:15:00Z'],
    );
    assert.equal(new Set(value.map(m => m.conversationId)).size, 1);
    assert.deepEqual(Object.keys(value[0]).sort(), [
      '@odata.etag', 'bodyPreview', 'conversationId', 'from', 'id', 'receivedDateTime', 'subject', 'webLink',
    ]);

    const id = value[2].id;
    assert.match(id, /[/=]/);
    const reply = await postJson(
      `${o.graph}/v1.0/me/messages/${encodeURIComponent(id)}/reply`,
      { comment: 'Signed off.' },
      bearer(tokens.access_token),
    );
    assert.equal(reply.status, 202);
    assert.equal(await reply.text(), '');
    assert.deepEqual(fakes.posted(), [{ service: 'outlook', messageId: id, comment: 'Signed off.' }]);

    const refreshed = await (
      await postForm(`${o.msLogin}/common/oauth2/v2.0/token`, {
        client_id: CLIENTS.microsoft.clientId,
        scope: MS_SCOPE,
        refresh_token: tokens.refresh_token,
        grant_type: 'refresh_token',
      })
    ).json();
    assert.notEqual(refreshed.access_token, tokens.access_token);
    const again = await get(url(o.graph, '/v1.0/me/mailFolders/inbox/messages', INBOX_QUERY), bearer(refreshed.access_token));
    assert.equal(again.status, 200);
  });

  it('refuses a token request as the identity platform does', async () => {
    const cases = [
      { name: 'a wrong verifier', change: f => ({ ...f, code_verifier: pkce().verifier }), error: 'invalid_grant', code: 501481 },
      { name: 'no verifier', change: ({ code_verifier, ...f }) => f, error: 'invalid_request', code: 900144 },
      { name: 'another redirect URI', change: f => ({ ...f, redirect_uri: 'http://localhost:17653/x' }), error: 'invalid_grant', code: 50148 },
      { name: 'an unknown client', change: f => ({ ...f, client_id: '00000000-0000-0000-0000-000000000001' }), error: 'unauthorized_client', code: 700016 },
      { name: 'an unknown grant type', change: f => ({ ...f, grant_type: 'password' }), error: 'unsupported_grant_type', code: 70003 },
    ];
    for (const { name, change, error, code } of cases) {
      const reply = await postForm(`${o.msLogin}/common/oauth2/v2.0/token`, change(msTokenForm(await msCodeAndVerifier())));
      assert.equal(reply.status, 400, name);
      const body = await reply.json();
      assert.equal(body.error, error, name);
      assert.deepEqual(body.error_codes, [code], name);
      assert.match(body.error_description, new RegExp(`^AADSTS${code}: `), name);
    }
  });

  it('sends authorize errors back to a registered redirect URI only', async () => {
    const wrongRedirect = await authorize(msAuthorizeUrl(pkce().challenge, { redirect_uri: 'http://localhost:1/callback' }));
    assert.equal(wrongRedirect.response.status, 400);
    assert.match(wrongRedirect.text, /AADSTS50011/);

    fakes.setScenario({ authorize: 'deny' });
    const denied = await authorize(msAuthorizeUrl(pkce().challenge));
    assert.equal(denied.redirect.searchParams.get('error'), 'access_denied');
    assert.equal(denied.redirect.searchParams.get('state'), 'ms-state');
    assert.equal(denied.redirect.searchParams.get('code'), null);
  });

  it('answers Graph calls with its error object', async () => {
    const inbox = url(o.graph, '/v1.0/me/mailFolders/inbox/messages', INBOX_QUERY);
    const cases = [
      { name: 'no token', headers: {}, status: 401, code: 'InvalidAuthenticationToken', message: 'Access token is empty.' },
      { name: 'the expired-token scenario', scenario: { outlook: 'expired-token' }, status: 401, code: 'InvalidAuthenticationToken', message: 'Lifetime validation failed, the token is expired.' },
      { name: 'the error scenario', scenario: { outlook: 'error' }, status: 503, code: 'ServiceNotAvailable' },
      { name: 'an unknown message', href: `${o.graph}/v1.0/me/messages/AAMk-none/reply`, post: { comment: 'x' }, status: 404, code: 'ErrorItemNotFound' },
      { name: 'a refused reply', scenario: { reply: 'refuse' }, href: `${o.graph}/v1.0/me/messages/${encodeURIComponent('AAMkADAwATM3ZmYAZS0xMQBGAAAD/x1AAA=')}/reply`, post: { comment: 'x' }, status: 403, code: 'ErrorAccessDenied' },
      { name: 'a sort by a property the filter does not name first', href: url(o.graph, '/v1.0/me/mailFolders/inbox/messages', { ...INBOX_QUERY, $filter: 'isRead eq false' }), status: 400, code: 'InefficientFilter' },
      { name: 'a query option Graph does not know', href: url(o.graph, '/v1.0/me/mailFolders/inbox/messages', { ...INBOX_QUERY, $select: 'id,sender2' }), status: 400, code: 'BadRequest' },
    ];
    for (const c of cases) {
      fakes.reset();
      const fresh = await (await postForm(`${o.msLogin}/common/oauth2/v2.0/token`, msTokenForm(await msCodeAndVerifier()))).json();
      if (c.scenario) fakes.setScenario(c.scenario);
      const headers = c.headers ?? bearer(fresh.access_token);
      const response = c.post ? await postJson(c.href, c.post, headers) : await get(c.href ?? inbox, headers);
      assert.equal(response.status, c.status, c.name);
      const { error } = await response.json();
      assert.equal(error.code, c.code, c.name);
      if (c.message) assert.equal(error.message, c.message, c.name);
      assert.equal(typeof error.innerError['request-id'], 'string');
    }
  });

  it('issues short-lived tokens that Graph stops taking once they run out, and can fail a refresh', async () => {
    fakes.setScenario({ outlook: 'short-lived' });
    const tokens = await (await postForm(`${o.msLogin}/common/oauth2/v2.0/token`, msTokenForm(await msCodeAndVerifier()))).json();
    assert.equal(tokens.expires_in, 30);
    const inbox = url(o.graph, '/v1.0/me/mailFolders/inbox/messages', INBOX_QUERY);
    assert.equal((await get(inbox, bearer(tokens.access_token))).status, 200);
    clock += 31_000;
    assert.equal((await get(inbox, bearer(tokens.access_token))).status, 401);

    fakes.setScenario({ refresh: 'fail' });
    const refresh = await postForm(`${o.msLogin}/common/oauth2/v2.0/token`, {
      client_id: CLIENTS.microsoft.clientId,
      scope: MS_SCOPE,
      refresh_token: tokens.refresh_token,
      grant_type: 'refresh_token',
    });
    assert.equal(refresh.status, 400);
    assert.equal((await refresh.json()).error, 'invalid_grant');
  });
});

// --- Atlassian and the relay ---

function atlassianAuthorizeUrl(overrides = {}) {
  return url(o.atlassianAuth, '/authorize', {
    audience: 'api.atlassian.com',
    client_id: CLIENTS.atlassian.clientId,
    scope: JIRA_SCOPE,
    redirect_uri: CLIENTS.atlassian.redirectUri,
    state: 'atl-state',
    response_type: 'code',
    prompt: 'consent',
    ...overrides,
  });
}

async function atlassianCode() {
  const { redirect } = await authorize(atlassianAuthorizeUrl());
  return redirect.searchParams.get('code');
}

const relayBody = code => ({ grant_type: 'authorization_code', code, redirect_uri: CLIENTS.atlassian.redirectUri });

describe('Atlassian and the relay', () => {
  it('authorizes, exchanges through the relay and lists the site', async () => {
    const { redirect } = await authorize(atlassianAuthorizeUrl());
    assert.equal(redirect.origin + redirect.pathname, 'http://localhost:17654/callback');
    assert.equal(redirect.searchParams.get('state'), 'atl-state');
    const tokens = await (await postJson(`${o.relay}/jira/token`, relayBody(redirect.searchParams.get('code')))).json();
    assert.equal(tokens.expires_in, 3600);
    assert.ok(tokens.refresh_token);
    const sites = await (await get(`${o.atlassianApi}/oauth/token/accessible-resources`, bearer(tokens.access_token))).json();
    assert.deepEqual(
      sites.map(s => [s.id, s.name, s.url]),
      [['1324a887-45db-1bf4-1e99-ef0ff456d421', 'acme', 'https://acme.atlassian.net']],
    );
    assert.ok(!sites[0].scopes.includes('offline_access'));
  });

  it('takes only the production audience, whatever address it is reached at', async () => {
    const { response, text } = await authorize(atlassianAuthorizeUrl({ audience: new URL(o.atlassianApi).host }));
    assert.equal(response.status, 400);
    assert.match(text, /Invalid audience/);
  });

  it('refuses relay requests that carry credentials or anything extra, and spent codes', async () => {
    const cases = [
      { name: 'an Authorization header', headers: { Authorization: 'Bearer x' }, status: 400, error: 'invalid_request' },
      { name: 'a client id', extra: { client_id: CLIENTS.atlassian.clientId }, status: 400, error: 'invalid_request' },
      { name: 'another redirect URI', extra: { redirect_uri: 'http://localhost:17654/x' }, status: 403, error: 'invalid_grant' },
      { name: 'a spent code', spend: true, status: 403, error: 'invalid_grant' },
    ];
    for (const c of cases) {
      const code = await atlassianCode();
      if (c.spend) await postJson(`${o.relay}/jira/token`, relayBody(code));
      const reply = await postJson(`${o.relay}/jira/token`, { ...relayBody(code), ...c.extra }, c.headers);
      assert.equal(reply.status, c.status, c.name);
      const body = await reply.json();
      assert.equal(body.error, c.error, c.name);
      assert.equal(typeof body.error_description, 'string', c.name);
    }
  });

  it("exchanges a code at Atlassian's token endpoint for the app's credentials only", async () => {
    const exchange = (code, changes = {}) => ({
      grant_type: 'authorization_code',
      client_id: CLIENTS.atlassian.clientId,
      client_secret: ATLASSIAN_CLIENT_SECRET,
      code,
      redirect_uri: CLIENTS.atlassian.redirectUri,
      ...changes,
    });
    const code = await atlassianCode();
    const reply = await postJson(`${o.atlassianAuth}/oauth/token`, exchange(code));
    assert.equal(reply.status, 200);
    const tokens = await reply.json();
    assert.equal(tokens.expires_in, 3600);
    assert.ok(tokens.refresh_token);
    const sites = await get(`${o.atlassianApi}/oauth/token/accessible-resources`, bearer(tokens.access_token));
    assert.equal(sites.status, 200);

    const cases = [
      { name: 'a spent code', code, status: 403, error: 'invalid_grant' },
      { name: 'another secret', changes: { client_secret: 'guess' }, status: 401, error: 'access_denied' },
      { name: 'no secret', changes: { client_secret: undefined }, status: 401, error: 'access_denied' },
      { name: 'another client', changes: { client_id: CLIENTS.slack.clientId }, status: 401, error: 'access_denied' },
      { name: 'a refresh grant', changes: { grant_type: 'refresh_token' }, status: 400, error: 'unsupported_grant_type' },
      { name: 'another redirect URI', changes: { redirect_uri: 'http://localhost:17654/x' }, status: 403, error: 'invalid_grant' },
    ];
    for (const c of cases) {
      const answer = await postJson(`${o.atlassianAuth}/oauth/token`, exchange(c.code ?? (await atlassianCode()), c.changes));
      assert.equal(answer.status, c.status, c.name);
      const body = await answer.json();
      assert.equal(body.error, c.error, c.name);
      assert.equal(typeof body.error_description, 'string', c.name);
    }
    const form = await postForm(`${o.atlassianAuth}/oauth/token`, exchange(await atlassianCode()));
    assert.equal(form.status, 400, 'a form body is not JSON');
    assert.equal((await get(`${o.atlassianAuth}/oauth/token`)).status, 404);
  });

  it('follows the relay and sites scenarios', async () => {
    fakes.setScenario({ relay: 'no-expiry' });
    const tokens = await (await postJson(`${o.relay}/jira/token`, relayBody(await atlassianCode()))).json();
    assert.equal('expires_in' in tokens, false);
    const sites = async () => (await get(`${o.atlassianApi}/oauth/token/accessible-resources`, bearer(tokens.access_token))).json();
    const expected = {
      two: s => assert.deepEqual(s.map(x => x.name), ['acme', 'acme-sandbox']),
      'no-name': s => assert.deepEqual([s[0].name, s[0].url], [undefined, 'https://acme.atlassian.net']),
      bare: s => assert.deepEqual([s[0].name, s[0].url], [undefined, undefined]),
      empty: s => assert.deepEqual(s, []),
      unauthorized: s => assert.deepEqual(s, { code: 401, message: 'Unauthorized' }),
    };
    for (const [scenario, check] of Object.entries(expected)) {
      fakes.setScenario({ sites: scenario });
      check(await sites());
    }
    fakes.setScenario({ relay: 'error' });
    const down = await postJson(`${o.relay}/jira/token`, relayBody(await atlassianCode()));
    assert.equal(down.status, 502);
  });
});

// --- admin ---

describe('admin API', () => {
  it('records each request with its query, headers and body, and forgets them on reset', async () => {
    const token = await slackConnect();
    await get(`${o.slackApi}/api/search.messages?query=%3C%40U1%3E&sort=timestamp&count=20`, bearer(token));
    const log = await (await get(`${o.relay}/__admin/requests?service=slackApi`)).json();
    assert.deepEqual(log.map(r => `${r.method} ${r.path}`), ['POST /api/oauth.v2.access', 'GET /api/search.messages']);
    const [exchange, search] = log;
    assert.equal(exchange.form.client_id, CLIENTS.slack.clientId);
    assert.match(exchange.body, /code_verifier=/);
    assert.equal(search.rawQuery, 'query=%3C%40U1%3E&sort=timestamp&count=20');
    assert.deepEqual(search.query, { query: '<@U1>', sort: 'timestamp', count: '20' });
    assert.equal(search.headers.authorization, `Bearer ${token}`);
    assert.equal(search.status, 200);

    const reset = await fetch(`${o.graph}/__admin/reset`, { method: 'POST' });
    assert.equal(reset.status, 200);
    assert.deepEqual(await (await get(`${o.graph}/__admin/requests`)).json(), []);
    // Tokens issued before the reset are gone too.
    const after = await (await get(`${o.slackApi}/api/search.messages?query=x`, bearer(token))).json();
    assert.equal(after.error, 'invalid_auth');
  });

  it('sets scenarios over HTTP and refuses unknown ones', async () => {
    const set = body => postJson(`${o.slackWeb}/__admin/scenario`, body);
    assert.equal((await (await set({ authorize: 'wrong-state' })).json()).authorize, 'wrong-state');
    const { redirect } = await authorize(slackAuthorizeUrl(pkce().challenge));
    assert.equal(redirect.searchParams.get('state'), 'forged-state');
    for (const body of [{ slack: 'broken-ish' }, { weather: 'rain' }]) assert.equal((await set(body)).status, 400);
  });

  it('adds a new Slack mention and mints working tokens for tests that start connected', async () => {
    const { accessToken } = await (await postJson(`${o.slackApi}/__admin/token`, { service: 'slack' })).json();
    await postJson(`${o.slackApi}/__admin/slack/messages`, { channel: 'C05DESIGN', user: 'U3', text: '<@U1> new one', ts: '1714700000.000100' });
    const search = await (await get(`${o.slackApi}/api/search.messages?query=%3C%40U1%3E&sort=timestamp`, bearer(accessToken))).json();
    assert.equal(search.messages.matches[0].text, '<@U1> new one');

    const outlook = await (await postJson(`${o.graph}/__admin/token`, { service: 'outlook' })).json();
    const inbox = await get(url(o.graph, '/v1.0/me/mailFolders/inbox/messages', INBOX_QUERY), bearer(outlook.accessToken));
    assert.equal(inbox.status, 200);
  });

  it('switches to the benchmark data set: 20 matches naming ten other people who all resolve, 20 unread mails', async () => {
    const slack = await (await postJson(`${o.slackApi}/__admin/token`, { service: 'slack' })).json();
    const outlook = await (await postJson(`${o.graph}/__admin/token`, { service: 'outlook' })).json();
    assert.equal((await (await postJson(`${o.slackApi}/__admin/scenario`, { seed: 'bench' })).json()).seed, 'bench');

    const search = await (await get(`${o.slackApi}/api/search.messages?query=%3C%40U1%3E&sort=timestamp&count=20`, bearer(slack.accessToken))).json();
    assert.equal(search.messages.matches.length, 20);
    const others = new Set(search.messages.matches.flatMap(m => [...m.text.matchAll(/<@([A-Z0-9]+)>/g)].map(([, id]) => id)));
    others.delete('U1');
    assert.equal(others.size, 10);
    for (const id of others) {
      const info = await (await get(`${o.slackApi}/api/users.info?user=${id}`, bearer(slack.accessToken))).json();
      assert.equal(info.ok, true, id);
    }

    const inbox = await (await get(url(o.graph, '/v1.0/me/mailFolders/inbox/messages', INBOX_QUERY), bearer(outlook.accessToken))).json();
    assert.equal(inbox.value.length, 20);
    assert.equal(inbox['@odata.nextLink'], undefined);

    fakes.setScenario({ seed: 'default' });
    const small = await (await get(`${o.slackApi}/api/search.messages?query=%3C%40U1%3E&sort=timestamp&count=20`, bearer(slack.accessToken))).json();
    assert.equal(small.messages.matches.length, 4);
  });
});
