// Local stand-ins for the outside services the connectors call: Slack (OAuth v2 and the Web API),
// the Microsoft identity platform and Graph, the Atlassian authorization server and API gateway,
// and the token-exchange relay. Each service listens on its own loopback port and answers only
// the calls the app makes, with the success and error shapes the real service uses. It checks
// what it receives (client ids, redirect URIs, PKCE, state, bearer tokens) and refuses what the
// real service would refuse. Every request is recorded for tests to assert on.
//
//   node e2e/fake-services/server.mjs [--ephemeral]
// prints one JSON line {"origins": {...}} once every port listens, and stops on SIGTERM or SIGINT.
import { createHash, randomUUID } from 'node:crypto';
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { CLIENTS, DEFAULT_PORTS, HOST, SERVICES, originsFor } from './config.mjs';
import {
  ATLASSIAN_SITES,
  OUTLOOK_ACCOUNT,
  benchSeed,
  SLACK_SELF,
  SLACK_TEAM,
  outlookMessages,
  slackChannels,
  slackMatch,
  slackMessages,
  slackUsers,
} from './seed.mjs';

/** Every scenario switch, its default first. */
export const SCENARIOS = Object.freeze({
  // Slack search: the seeded matches, none, a rate limit, or every token refused as revoked.
  slack: ['ok', 'empty', 'error', 'revoked'],
  // Slack users.info: profiles, user_not_found for all, or an HTML error page.
  slackUsers: ['ok', 'not-found', 'broken'],
  // Graph mail: the seeded inbox, an empty one, a service error, or every access token expired.
  // "short-lived" issues tokens that run out within the app's refresh margin.
  outlook: ['ok', 'empty', 'error', 'expired-token', 'short-lived'],
  // The Microsoft refresh_token grant.
  refresh: ['ok', 'fail'],
  // What the id token names: the account's user name, its display name only, or no id token.
  idToken: ['full', 'name-only', 'none'],
  // chat.postMessage and the Graph reply.
  reply: ['ok', 'refuse'],
  // Every authorize page: consent, the user denies, a redirect without code, a forged state.
  authorize: ['consent', 'deny', 'no-code', 'wrong-state'],
  // Every code exchange (Slack, Microsoft, the relay's): accepted, or the code refused.
  exchange: ['ok', 'refuse'],
  // The relay: normal, down, or a reply without expires_in.
  relay: ['ok', 'error', 'no-expiry'],
  // The accessible-resources list.
  sites: ['one', 'two', 'no-name', 'bare', 'empty', 'unauthorized'],
  // The data set: the tests' small workspace and inbox, or the sync benchmark's larger one
  // (seed.mjs). Choosing one replaces users, channels, messages and mail; tokens stay.
  seed: ['default', 'bench'],
});

const SEEDS = {
  default: () => ({
    slackUsers: slackUsers(),
    slackChannels: slackChannels(),
    slackMessages: slackMessages(),
    outlookMessages: outlookMessages(),
  }),
  bench: benchSeed,
};

const defaultScenario = () => Object.fromEntries(Object.entries(SCENARIOS).map(([key, values]) => [key, values[0]]));

const CODE_LIFETIME_MS = 10 * 60 * 1000;
const SLACK_SCOPES = new Set([
  'search:read',
  'channels:history',
  'groups:history',
  'im:history',
  'mpim:history',
  'users:read',
  'chat:write',
]);
const ATLASSIAN_SCOPES = new Set([
  'offline_access',
  'read:jira-work',
  'read:jira-user',
  'write:jira-work',
  'read:confluence-content.summary',
  'read:confluence-user',
]);
const ATLASSIAN_AUDIENCE = 'api.atlassian.com';
/** The Atlassian app's client secret, which only the relay holds (the real relay is configured with it). */
export const ATLASSIAN_CLIENT_SECRET = 'fake-atlassian-client-secret-2f7d9c41b08e';
// Graph scopes are identifiers in the production resource's form, whatever address Graph has here.
const GRAPH_RESOURCE = 'https://graph.microsoft.com';
const GRAPH_MESSAGE_FIELDS = new Set(Object.keys(outlookMessages()[0]));

const b64url = input => Buffer.from(input).toString('base64url');
const s256 = verifier => createHash('sha256').update(verifier, 'utf8').digest('base64url');

// --- answers -------------------------------------------------------------------------------

const answer = (status, headers, body = '') => ({ status, headers, body });
const json = (status, value, headers = {}) =>
  answer(status, { 'Content-Type': 'application/json; charset=utf-8', ...headers }, JSON.stringify(value));
const htmlPage = (status, title, text) =>
  answer(
    status,
    { 'Content-Type': 'text/html; charset=utf-8' },
    `<!DOCTYPE html><html><head><title>${escapeHtml(title)}</title></head><body><h1>${escapeHtml(title)}</h1><p>${escapeHtml(text)}</p></body></html>`,
  );
const redirect = location => answer(302, { Location: location, 'Content-Type': 'text/html; charset=utf-8' }, '');
const escapeHtml = text => String(text).replace(/[&<>"']/g, c => `&#${c.charCodeAt(0)};`);

/** `base` with `params` appended to its query, the way the providers build their redirects. */
function withQuery(base, params) {
  const url = new URL(base);
  for (const [name, value] of Object.entries(params)) if (value !== undefined) url.searchParams.append(name, value);
  return url.href;
}

function bearerOf(request) {
  const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? '');
  return match ? match[1] : null;
}

function parseBody(request, text) {
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type === 'application/x-www-form-urlencoded') return { form: Object.fromEntries(new URLSearchParams(text)) };
  if (type === 'application/json') {
    try {
      return { json: JSON.parse(text) };
    } catch {
      return { jsonError: true };
    }
  }
  return {};
}

// --- the services --------------------------------------------------------------------------

export async function startFakeServices({
  ports = DEFAULT_PORTS,
  host = HOST,
  clients = CLIENTS,
  now = () => Date.now(),
} = {}) {
  const servers = {};
  let origins = {};
  let state;
  let counter = 0;
  const next = () => ++counter;

  function reset() {
    counter = 0;
    state = {
      scenario: defaultScenario(),
      requests: [],
      codes: new Map(),
      tokens: new Map(),
      posted: [],
      ...SEEDS.default(),
    };
  }
  reset();

  /** Merges checked scenario switches; a change of data set takes effect at once. */
  function applyScenario(changes) {
    Object.assign(state.scenario, changes);
    if ('seed' in changes) Object.assign(state, SEEDS[state.scenario.seed]());
  }

  function issueCode(fields) {
    const code = `${fields.provider}-code-${next()}-${randomUUID().slice(0, 8)}`;
    state.codes.set(code, { ...fields, issuedAt: now(), used: false });
    return code;
  }

  /** The code's grant, or why it cannot be redeemed. The code is spent by the first attempt. */
  function redeemCode(provider, code) {
    const grant = code ? state.codes.get(code) : undefined;
    if (!grant || grant.provider !== provider) return { fault: 'unknown' };
    if (grant.used) return { fault: 'used', grant };
    grant.used = true;
    if (now() - grant.issuedAt > CODE_LIFETIME_MS) return { fault: 'expired', grant };
    return { grant };
  }

  function issueToken(kind, fields, lifetimeSeconds) {
    const token = `${kind}-${next()}-${randomUUID().slice(0, 8)}`;
    state.tokens.set(token, {
      kind,
      ...fields,
      issuedAt: now(),
      expiresAt: lifetimeSeconds === undefined ? null : now() + lifetimeSeconds * 1000,
    });
    return token;
  }

  function tokenInfo(token, kind) {
    const info = token ? state.tokens.get(token) : undefined;
    return info && info.kind === kind ? info : null;
  }

  const expired = info => info.expiresAt !== null && now() >= info.expiresAt;

  /** The authorize page's answer once the request itself was found sound. */
  function consentRedirect(redirectUri, code, state_) {
    switch (state.scenario.authorize) {
      case 'deny':
        return redirect(
          withQuery(redirectUri, {
            error: 'access_denied',
            error_description: 'The user denied the request',
            state: state_,
          }),
        );
      case 'no-code':
        return redirect(withQuery(redirectUri, { state: state_ }));
      case 'wrong-state':
        return redirect(withQuery(redirectUri, { code: code(), state: 'forged-state' }));
      default:
        return redirect(withQuery(redirectUri, { code: code(), state: state_ }));
    }
  }

  // --- Slack ---

  function slackAuthorize(query) {
    const client = clients.slack;
    if (query.client_id !== client.clientId)
      return htmlPage(400, 'Slack', `Something went wrong when authorizing this app. Error details: invalid_client_id`);
    if (query.redirect_uri !== client.redirectUri)
      return htmlPage(
        400,
        'Slack',
        `redirect_uri did not match any configured URIs. Passed URI: ${query.redirect_uri ?? ''}`,
      );
    const userScopes = (query.user_scope ?? '').split(',').filter(Boolean);
    if (userScopes.length === 0 || userScopes.some(scope => !SLACK_SCOPES.has(scope)))
      return htmlPage(400, 'Slack', 'Something went wrong when authorizing this app. Error details: invalid_scope');
    if (query.code_challenge !== undefined && query.code_challenge_method !== 'S256')
      return htmlPage(400, 'Slack', 'Something went wrong when authorizing this app. Error details: invalid_code_challenge_method');
    return consentRedirect(
      query.redirect_uri,
      () =>
        issueCode({
          provider: 'slack',
          clientId: query.client_id,
          redirectUri: query.redirect_uri,
          challenge: query.code_challenge ?? null,
          scopes: userScopes,
        }),
      query.state,
    );
  }

  /** Slack answers a browser's cross-origin calls to its API from any origin. */
  const SLACK_CORS = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Expose-Headers': 'x-slack-req-id, retry-after',
  };
  const slackJson = (value, status = 200, headers = {}) => json(status, value, { ...SLACK_CORS, ...headers });
  const slackError = (error, extra = {}) => slackJson({ ok: false, error, ...extra });

  function slackOAuthAccess(params) {
    const client = clients.slack;
    if (params.client_id !== client.clientId) return slackError('invalid_client_id');
    const { grant, fault } = redeemCode('slack', params.code);
    if (fault || grant.clientId !== params.client_id || state.scenario.exchange === 'refuse')
      return slackError('invalid_code');
    if (params.redirect_uri !== grant.redirectUri) return slackError('bad_redirect_uri');
    if (params.client_secret !== undefined) return slackError('bad_client_secret');
    if (grant.challenge !== null) {
      // A public client proves itself with the verifier instead of a secret.
      if (params.code_verifier === undefined) return slackError('bad_client_secret');
      if (s256(params.code_verifier) !== grant.challenge) return slackError('invalid_code_verifier');
    } else return slackError('bad_client_secret');
    const accessToken = issueToken('xoxp', { userId: SLACK_SELF, scopes: grant.scopes });
    return slackJson({
      ok: true,
      app_id: 'A0STILLVN1',
      authed_user: { id: SLACK_SELF, scope: grant.scopes.join(','), access_token: accessToken, token_type: 'user' },
      team: { id: SLACK_TEAM.id, name: SLACK_TEAM.name },
      enterprise: null,
      is_enterprise_install: false,
    });
  }

  /** The token's grant, or the error answer Slack gives for a call without a usable token. */
  function slackAuth(request, scope) {
    const token = bearerOf(request);
    if (token === null) return { refusal: slackError('not_authed') };
    const info = tokenInfo(token, 'xoxp');
    if (!info) return { refusal: slackError('invalid_auth') };
    if (state.scenario.slack === 'revoked') return { refusal: slackError('token_revoked') };
    if (!info.scopes.includes(scope))
      return { refusal: slackError('missing_scope', { needed: scope, provided: info.scopes.join(',') }) };
    return { info };
  }

  function slackSearch(request, params) {
    const { refusal } = slackAuth(request, 'search:read');
    if (refusal) return refusal;
    if (!params.query) return slackError('no_query');
    if (state.scenario.slack === 'error') return slackJson({ ok: false, error: 'ratelimited' }, 429, { 'Retry-After': '30' });
    const count = Math.min(Math.max(Number.parseInt(params.count ?? '20', 10) || 20, 1), 100);
    const page = Math.max(Number.parseInt(params.page ?? '1', 10) || 1, 1);
    let found = state.scenario.slack === 'empty' ? [] : state.slackMessages.filter(m => m.text.includes(params.query));
    if (params.sort === 'timestamp') {
      found = [...found].sort((a, b) => Number(a.ts) - Number(b.ts));
      if ((params.sort_dir ?? 'desc') === 'desc') found.reverse();
    }
    const pages = Math.max(Math.ceil(found.length / count), 1);
    const matches = found
      .slice((page - 1) * count, page * count)
      .map(m => slackMatch(m, state.slackUsers, state.slackChannels));
    return slackJson({
      ok: true,
      query: params.query,
      messages: {
        total: found.length,
        pagination: {
          total_count: found.length,
          page,
          per_page: count,
          page_count: pages,
          first: (page - 1) * count + 1,
          last: (page - 1) * count + matches.length,
        },
        paging: { count, total: found.length, page, pages },
        matches,
      },
    });
  }

  function slackUsersInfo(request, params) {
    const { refusal } = slackAuth(request, 'users:read');
    if (refusal) return refusal;
    if (state.scenario.slackUsers === 'broken')
      return htmlPage(500, 'Slack', 'Slack is having trouble right now.');
    const user = state.slackUsers.find(u => u.id === params.user);
    if (!user || state.scenario.slackUsers === 'not-found') return slackError('user_not_found');
    return slackJson({
      ok: true,
      user: {
        id: user.id,
        team_id: SLACK_TEAM.id,
        name: user.name,
        deleted: false,
        real_name: user.real_name,
        tz: 'Europe/London',
        profile: {
          real_name: user.real_name,
          display_name: user.display_name,
          real_name_normalized: user.real_name,
          display_name_normalized: user.display_name,
          email: `${user.name}@acme.example`,
          team: SLACK_TEAM.id,
        },
        is_admin: false,
        is_owner: false,
        is_bot: false,
        updated: 1714500000,
      },
    });
  }

  function slackPostMessage(request, params, parsed) {
    const { refusal, info } = slackAuth(request, 'chat:write');
    if (refusal) return refusal;
    const channel = state.slackChannels.find(c => c.id === params.channel);
    if (!channel) return slackError('channel_not_found');
    if (typeof params.text !== 'string' || params.text === '') return slackError('no_text');
    if (state.scenario.reply === 'refuse') return slackError('not_in_channel');
    const ts = `${Math.floor(now() / 1000)}.${String(next()).padStart(6, '0')}`;
    // A reply's ts names its thread's parent, as Slack resolves it.
    const target = params.thread_ts ? state.slackMessages.find(m => m.ts === params.thread_ts) : undefined;
    const threadTs = target?.threadTs ?? params.thread_ts;
    const message = { type: 'message', user: info.userId, text: params.text, ts, ...(threadTs ? { thread_ts: threadTs } : {}) };
    state.posted.push({ service: 'slack', channel: channel.id, ...message });
    // JSON without a charset works, but Slack says so.
    const charsetWarning =
      parsed.json !== undefined && !/charset=/i.test(request.headers['content-type'] ?? '')
        ? { warning: 'missing_charset', response_metadata: { warnings: ['missing_charset'] } }
        : {};
    return slackJson({ ok: true, channel: channel.id, ts, message, ...charsetWarning });
  }

  function slackApi(request, url, parsed) {
    if (request.method === 'OPTIONS')
      // A preflight is only needed for a non-simple request; Slack allows none of the headers
      // that would make one (a JSON content type among them).
      return answer(204, {
        ...SLACK_CORS,
        'Access-Control-Allow-Methods': 'GET, POST',
        'Access-Control-Allow-Headers': 'slack-route, x-slack-version-ts, x-b3-traceid, x-b3-spanid, x-b3-sampled',
      });
    const method = url.pathname.startsWith('/api/') ? url.pathname.slice(5) : null;
    const params = { ...Object.fromEntries(url.searchParams), ...(parsed.form ?? {}), ...(parsed.json ?? {}) };
    if (parsed.jsonError) return slackError('invalid_json');
    switch (method) {
      case 'oauth.v2.access':
        return request.method === 'POST' ? slackOAuthAccess(params) : slackError('invalid_arguments');
      case 'search.messages':
        return slackSearch(request, params);
      case 'users.info':
        return slackUsersInfo(request, params);
      case 'chat.postMessage':
        return request.method === 'POST' ? slackPostMessage(request, params, parsed) : slackError('invalid_arguments');
      default:
        return slackJson({ ok: false, error: 'unknown_method', req_method: method ?? url.pathname }, 404);
    }
  }

  function slackWeb(request, url) {
    if (request.method === 'GET' && url.pathname === '/oauth/v2/authorize')
      return slackAuthorize(Object.fromEntries(url.searchParams));
    return htmlPage(404, 'Slack', 'There’s been a glitch: the page you were looking for does not exist.');
  }

  // --- Microsoft identity platform ---

  const TENANTS = new Set(['common', 'organizations', 'consumers']);

  const aadTime = () => new Date(now()).toISOString().replace('T', ' ').replace(/\.\d+Z$/, 'Z');

  function aadDescription(code, text) {
    return `AADSTS${code}: ${text}\r\nTrace ID: ${randomUUID()}\r\nCorrelation ID: ${randomUUID()}\r\nTimestamp: ${aadTime()}`;
  }

  function aadError(status, error, code, text) {
    return json(
      status,
      {
        error,
        error_description: aadDescription(code, text),
        error_codes: [code],
        timestamp: aadTime(),
        trace_id: randomUUID(),
        correlation_id: randomUUID(),
        error_uri: `https://login.microsoftonline.com/error?code=${code}`,
      },
      { 'Cache-Control': 'no-store, no-cache', Pragma: 'no-cache' },
    );
  }

  /** The scopes as Microsoft grants them: OIDC scopes plus Graph scopes in resource-URL form. */
  function parseMicrosoftScopes(scope) {
    const scopes = (scope ?? '').split(' ').filter(Boolean);
    const unknown = scopes.find(
      s => !['openid', 'profile', 'offline_access', 'email'].includes(s) && !s.startsWith(`${GRAPH_RESOURCE}/`),
    );
    return { scopes, unknown };
  }

  function msAuthorize(query) {
    const client = clients.microsoft;
    if (query.client_id !== client.clientId)
      return htmlPage(
        400,
        'Sign in to your account',
        aadDescription(700016, `Application with identifier '${query.client_id ?? ''}' was not found in the directory.`),
      );
    if (query.redirect_uri !== client.redirectUri)
      return htmlPage(
        400,
        'Sign in to your account',
        aadDescription(
          50011,
          `The redirect URI '${query.redirect_uri ?? ''}' specified in the request does not match the redirect URIs configured for the application '${client.clientId}'.`,
        ),
      );
    // From here on the redirect URI is trusted, so errors go back to the app.
    const back = (error, code, text) =>
      redirect(withQuery(query.redirect_uri, { error, error_description: aadDescription(code, text), state: query.state }));
    if (query.response_type !== 'code')
      return back('unsupported_response_type', 700054, "response_type 'code' is required for this application.");
    if (query.response_mode !== undefined && query.response_mode !== 'query')
      return back('invalid_request', 900144, "This fake only answers with response_mode 'query'.");
    const { scopes, unknown } = parseMicrosoftScopes(query.scope);
    if (scopes.length === 0) return back('invalid_request', 900144, "The request body must contain the following parameter: 'scope'.");
    if (unknown) return back('invalid_scope', 70011, `The provided value for the input parameter 'scope' is not valid. The scope ${unknown} is not valid.`);
    if (query.code_challenge !== undefined && query.code_challenge_method !== 'S256')
      return back('invalid_request', 501491, 'Invalid size of Code_Challenge parameter or unsupported code_challenge_method.');
    return consentRedirect(
      query.redirect_uri,
      () =>
        issueCode({
          provider: 'microsoft',
          clientId: query.client_id,
          redirectUri: query.redirect_uri,
          challenge: query.code_challenge ?? null,
          scopes,
        }),
      query.state,
    );
  }

  function idToken(clientId) {
    const claims = {
      aud: clientId,
      iss: `https://login.microsoftonline.com/${OUTLOOK_ACCOUNT.tid}/v2.0`,
      iat: Math.floor(now() / 1000),
      nbf: Math.floor(now() / 1000),
      exp: Math.floor(now() / 1000) + 3600,
      name: OUTLOOK_ACCOUNT.name,
      oid: OUTLOOK_ACCOUNT.oid,
      preferred_username: OUTLOOK_ACCOUNT.preferredUsername,
      sub: 'AAAAAAAAAAAAAAAAAAAAAIkzqFVrSaSaFHy782bbtaQ',
      tid: OUTLOOK_ACCOUNT.tid,
      ver: '2.0',
    };
    if (state.scenario.idToken === 'name-only') delete claims.preferred_username;
    const header = { typ: 'JWT', alg: 'RS256', kid: 'fake-signing-key-1' };
    return `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(claims))}.${b64url('not a real signature')}`;
  }

  function msTokenReply(clientId, scopes) {
    const lifetime = state.scenario.outlook === 'short-lived' ? 30 : 3599;
    const accessToken = issueToken('ms-access', { clientId, scopes }, lifetime);
    const reply = {
      token_type: 'Bearer',
      scope: scopes.filter(s => s !== 'offline_access').join(' '),
      expires_in: lifetime,
      ext_expires_in: lifetime,
      access_token: accessToken,
    };
    if (scopes.includes('offline_access')) reply.refresh_token = issueToken('ms-refresh', { clientId, scopes });
    if (scopes.includes('openid') && state.scenario.idToken !== 'none') reply.id_token = idToken(clientId);
    return json(200, reply, { 'Cache-Control': 'no-store, no-cache', Pragma: 'no-cache' });
  }

  function msToken(params) {
    for (const name of ['grant_type', 'client_id'])
      if (!params[name]) return aadError(400, 'invalid_request', 900144, `The request body must contain the following parameter: '${name}'.`);
    if (params.client_id !== clients.microsoft.clientId)
      return aadError(400, 'unauthorized_client', 700016, `Application with identifier '${params.client_id}' was not found in the directory.`);
    if (params.client_secret !== undefined)
      return aadError(401, 'invalid_client', 7000215, 'Invalid client secret provided.');
    const { scopes, unknown } = parseMicrosoftScopes(params.scope);
    if (unknown) return aadError(400, 'invalid_scope', 70011, `The provided value for the input parameter 'scope' is not valid. The scope ${unknown} is not valid.`);

    if (params.grant_type === 'authorization_code') {
      for (const name of ['code', 'redirect_uri', 'code_verifier'])
        if (!params[name]) return aadError(400, 'invalid_request', 900144, `The request body must contain the following parameter: '${name}'.`);
      const { grant, fault } = redeemCode('microsoft', params.code);
      if (fault === 'used') return aadError(400, 'invalid_grant', 54005, 'OAuth2 Authorization code was already redeemed, please retry with a new valid code or use an existing refresh token.');
      if (fault === 'expired') return aadError(400, 'invalid_grant', 70008, 'The provided authorization code or refresh token has expired due to inactivity. Send a new interactive authorization request for this user and resource.');
      if (fault || state.scenario.exchange === 'refuse')
        return aadError(400, 'invalid_grant', 70000, "The provided value for the 'code' parameter is not valid.");
      if (grant.clientId !== params.client_id)
        return aadError(400, 'invalid_grant', 70000, "The provided value for the 'code' parameter is not valid. The code was issued to another application.");
      if (params.redirect_uri !== grant.redirectUri)
        return aadError(400, 'invalid_grant', 50148, "The redirect_uri does not match the redirect_uri used in the authorization request.");
      if (grant.challenge === null || s256(params.code_verifier) !== grant.challenge)
        return aadError(400, 'invalid_grant', 501481, 'The Code_Verifier does not match the code_challenge supplied in the authorization request.');
      return msTokenReply(params.client_id, scopes.length ? scopes : grant.scopes);
    }
    if (params.grant_type === 'refresh_token') {
      if (!params.refresh_token) return aadError(400, 'invalid_request', 900144, "The request body must contain the following parameter: 'refresh_token'.");
      const info = tokenInfo(params.refresh_token, 'ms-refresh');
      if (!info || info.clientId !== params.client_id)
        return aadError(400, 'invalid_grant', 9002313, 'Invalid request. Request is malformed or invalid.');
      if (state.scenario.refresh === 'fail')
        return aadError(400, 'invalid_grant', 700082, 'The refresh token has expired due to inactivity. The token was issued on 2024-01-01T00:00:00.0000000Z and was inactive for 90.00:00:00.');
      return msTokenReply(params.client_id, scopes.length ? scopes : info.scopes);
    }
    return aadError(400, 'unsupported_grant_type', 70003, `The app requested an unsupported grant type '${params.grant_type}'.`);
  }

  function msLogin(request, url, parsed) {
    const [, tenant, ...rest] = url.pathname.split('/');
    const endpoint = rest.join('/');
    if (!TENANTS.has(tenant))
      return htmlPage(400, 'Sign in to your account', aadDescription(90002, `Tenant '${tenant}' not found.`));
    if (request.method === 'GET' && endpoint === 'oauth2/v2.0/authorize') return msAuthorize(Object.fromEntries(url.searchParams));
    if (request.method === 'POST' && endpoint === 'oauth2/v2.0/token') {
      if (parsed.form === undefined)
        return aadError(400, 'invalid_request', 900144, "The request body must contain the following parameter: 'grant_type'.");
      return msToken(parsed.form);
    }
    return htmlPage(404, 'Sign in to your account', 'The page you requested does not exist.');
  }

  // --- Microsoft Graph ---

  /** The clauses of a message filter joined by "and": isRead comparisons and receivedDateTime bounds. */
  function parseGraphFilter(filter) {
    const clauses = [];
    for (const clause of filter.split(' and ')) {
      const isRead = /^isRead eq (true|false)$/.exec(clause);
      const received = /^receivedDateTime (eq|ne|gt|ge|lt|le) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)$/.exec(clause);
      if (isRead) clauses.push({ field: 'isRead', test: m => m.isRead === (isRead[1] === 'true') });
      else if (received) {
        const bound = Date.parse(received[2]);
        const compare = { eq: (a, b) => a === b, ne: (a, b) => a !== b, gt: (a, b) => a > b, ge: (a, b) => a >= b, lt: (a, b) => a < b, le: (a, b) => a <= b }[received[1]];
        clauses.push({ field: 'receivedDateTime', test: m => compare(Date.parse(m.receivedDateTime), bound) });
      } else return null;
    }
    return clauses;
  }

  function graphError(status, code, message) {
    return json(
      status,
      { error: { code, message, innerError: { date: new Date(now()).toISOString().replace(/\.\d+Z$/, ''), 'request-id': randomUUID(), 'client-request-id': randomUUID() } } },
      { 'Content-Type': 'application/json;odata.metadata=minimal;odata.streaming=true;IEEE754Compatible=false;charset=utf-8' },
    );
  }

  function graphAuth(request, scope) {
    const token = bearerOf(request);
    if (token === null) return { refusal: graphError(401, 'InvalidAuthenticationToken', 'Access token is empty.') };
    const info = tokenInfo(token, 'ms-access');
    if (!info) return { refusal: graphError(401, 'InvalidAuthenticationToken', 'IDX14100: JWT is not well formed, there are no dots (.).') };
    if (expired(info) || state.scenario.outlook === 'expired-token')
      return { refusal: graphError(401, 'InvalidAuthenticationToken', 'Lifetime validation failed, the token is expired.') };
    if (!info.scopes.includes(`${GRAPH_RESOURCE}/${scope}`))
      return { refusal: graphError(403, 'ErrorAccessDenied', 'Access is denied. Check credentials and try again.') };
    return { info };
  }

  function graphMessages(request, url) {
    const { refusal } = graphAuth(request, 'Mail.Read');
    if (refusal) return refusal;
    if (state.scenario.outlook === 'error')
      return graphError(503, 'ServiceNotAvailable', 'The service is temporarily unavailable. Please retry later.');
    const q = Object.fromEntries(url.searchParams);
    let messages = state.scenario.outlook === 'empty' ? [] : [...state.outlookMessages];

    let filterFields = [];
    if (q.$filter !== undefined) {
      const clauses = parseGraphFilter(q.$filter);
      if (!clauses) return graphError(400, 'BadRequest', `Invalid filter clause: ${q.$filter}`);
      filterFields = clauses.map(c => c.field);
      messages = messages.filter(m => clauses.every(c => c.test(m)));
    }
    if (q.$orderby !== undefined) {
      const order = /^(\w+)( (asc|desc))?$/.exec(q.$orderby);
      if (!order || !GRAPH_MESSAGE_FIELDS.has(order[1]))
        return graphError(400, 'BadRequest', `Could not find a property named '${q.$orderby.split(' ')[0]}' on type 'microsoft.graph.message'.`);
      // Graph sorts a filtered message list only by a property the filter names first.
      if (q.$filter !== undefined && filterFields[0] !== order[1])
        return graphError(400, 'InefficientFilter', 'The restriction or sort order is too complex for this operation.');
      const [field, direction] = [order[1], order[3] ?? 'asc'];
      messages.sort((a, b) => (a[field] < b[field] ? -1 : a[field] > b[field] ? 1 : 0));
      if (direction === 'desc') messages.reverse();
    }
    const top = q.$top === undefined ? 10 : Number(q.$top);
    if (!Number.isInteger(top) || top < 1 || top > 1000)
      return graphError(400, 'BadRequest', `Invalid value '${q.$top}' for query option '$top'.`);
    const skip = q.$skip === undefined ? 0 : Number(q.$skip);
    let select = null;
    if (q.$select !== undefined) {
      select = q.$select.split(',');
      const unknown = select.find(f => !GRAPH_MESSAGE_FIELDS.has(f));
      if (unknown) return graphError(400, 'BadRequest', `Could not find a property named '${unknown}' on type 'microsoft.graph.message'.`);
    }
    const page = messages.slice(skip, skip + top).map(m => {
      const fields = select ? Object.fromEntries(select.filter(f => f !== 'id').map(f => [f, m[f]])) : { ...m };
      delete fields.id;
      return { '@odata.etag': `W/"${m.changeKey}"`, id: m.id, ...fields };
    });
    const body = {
      '@odata.context': `${GRAPH_RESOURCE}/v1.0/$metadata#users('${OUTLOOK_ACCOUNT.oid}')/mailFolders('inbox')/messages${select ? `(${select.join(',')})` : ''}`,
      value: page,
    };
    if (skip + top < messages.length) {
      const nextLink = new URL(url.href);
      nextLink.searchParams.set('$skip', String(skip + top));
      body['@odata.nextLink'] = nextLink.href;
    }
    return json(200, body, {
      'Content-Type': 'application/json;odata.metadata=minimal;odata.streaming=true;IEEE754Compatible=false;charset=utf-8',
    });
  }

  function graphReply(request, id, parsed) {
    const { refusal } = graphAuth(request, 'Mail.Send');
    if (refusal) return refusal;
    if (parsed.json === undefined || parsed.json === null || typeof parsed.json !== 'object')
      return graphError(400, 'RequestBodyRead', 'Unable to read JSON request payload. Please ensure Content-Type header is set and payload is of valid JSON format.');
    const message = state.outlookMessages.find(m => m.id === id);
    if (!message) return graphError(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
    if (state.scenario.reply === 'refuse') return graphError(403, 'ErrorAccessDenied', 'Access is denied. Check credentials and try again.');
    state.posted.push({ service: 'outlook', messageId: id, comment: parsed.json.comment });
    return answer(202, {});
  }

  function graph(request, url, parsed) {
    const path = url.pathname;
    if (request.method === 'GET' && /^\/v1\.0\/me\/mailFolders\/inbox\/messages$/i.test(path)) return graphMessages(request, url);
    const reply = /^\/v1\.0\/me\/messages\/([^/]+)\/reply$/.exec(path);
    if (request.method === 'POST' && reply) {
      let id;
      try {
        id = decodeURIComponent(reply[1]);
      } catch {
        return graphError(400, 'ErrorInvalidIdMalformed', 'Id is malformed.');
      }
      return graphReply(request, id, parsed);
    }
    return graphError(400, 'BadRequest', `Resource not found for the segment '${path.split('/').filter(Boolean).pop() ?? ''}'.`);
  }

  // --- Atlassian ---

  function atlassianAuthorize(query) {
    const client = clients.atlassian;
    const page = text => htmlPage(400, 'Atlassian', text);
    if (query.audience !== ATLASSIAN_AUDIENCE) return page(`Invalid audience: ${query.audience ?? '(none)'}`);
    if (query.client_id !== client.clientId) return page('Something went wrong: the app could not be found (invalid client_id).');
    if (query.redirect_uri !== client.redirectUri)
      return page('Something went wrong: the redirect_uri does not match the callback URL registered for this app.');
    const back = (error, description) =>
      redirect(withQuery(query.redirect_uri, { error, error_description: description, state: query.state }));
    if (query.response_type !== 'code') return back('unsupported_response_type', 'response_type must be code');
    if (!query.state) return back('invalid_request', 'state is required');
    const scopes = (query.scope ?? '').split(' ').filter(Boolean);
    const unknown = scopes.find(s => !ATLASSIAN_SCOPES.has(s));
    if (scopes.length === 0 || unknown) return back('invalid_scope', `Unknown scope: ${unknown ?? '(none)'}`);
    return consentRedirect(
      query.redirect_uri,
      () => issueCode({ provider: 'atlassian', clientId: query.client_id, redirectUri: query.redirect_uri, scopes }),
      query.state,
    );
  }

  /** What Atlassian's token endpoint answers for a code from its authorize page. */
  function atlassianCodeGrant(code, redirectUri) {
    const { grant, fault } = redeemCode('atlassian', code);
    if (fault || state.scenario.exchange === 'refuse')
      return json(403, { error: 'invalid_grant', error_description: 'Invalid authorization code' });
    if (redirectUri !== grant.redirectUri)
      return json(403, { error: 'invalid_grant', error_description: 'redirect_uri does not match the authorization request' });
    const accessToken = issueToken('atl-access', { scopes: grant.scopes }, 3600);
    const reply = { access_token: accessToken, expires_in: 3600, token_type: 'Bearer', scope: grant.scopes.join(' ') };
    if (state.scenario.relay === 'no-expiry') delete reply.expires_in;
    if (grant.scopes.includes('offline_access')) reply.refresh_token = issueToken('atl-refresh', { scopes: grant.scopes });
    return json(200, reply);
  }

  // The token endpoint takes the app's credentials in the JSON body, as the relay sends them.
  function atlassianToken(parsed) {
    const body = parsed.json;
    if (body === null || typeof body !== 'object' || Array.isArray(body))
      return json(400, { error: 'invalid_request', error_description: 'Expected a JSON object' });
    if (body.client_id !== clients.atlassian.clientId || body.client_secret !== ATLASSIAN_CLIENT_SECRET)
      return json(401, { error: 'access_denied', error_description: 'Unauthorized' });
    if (body.grant_type !== 'authorization_code')
      return json(400, { error: 'unsupported_grant_type', error_description: 'Unsupported grant type' });
    return atlassianCodeGrant(body.code, body.redirect_uri);
  }

  function atlassianAuth(request, url, parsed) {
    if (request.method === 'GET' && url.pathname === '/authorize') return atlassianAuthorize(Object.fromEntries(url.searchParams));
    if (request.method === 'POST' && url.pathname === '/oauth/token') return atlassianToken(parsed);
    return htmlPage(404, 'Atlassian', 'Page not found');
  }

  function accessibleResources(request) {
    const info = tokenInfo(bearerOf(request), 'atl-access');
    if (!info || expired(info) || state.scenario.sites === 'unauthorized')
      return json(401, { code: 401, message: 'Unauthorized' });
    const scopes = info.scopes.filter(s => s !== 'offline_access');
    const { primary, sandbox } = ATLASSIAN_SITES;
    const sites = {
      one: [primary],
      two: [primary, sandbox],
      'no-name': [{ id: primary.id, url: primary.url, avatarUrl: primary.avatarUrl }],
      bare: [{ id: primary.id, avatarUrl: primary.avatarUrl }],
      empty: [],
    }[state.scenario.sites];
    return json(200, sites.map(site => ({ ...site, scopes })));
  }

  function atlassianApi(request, url) {
    if (request.method === 'GET' && url.pathname === '/oauth/token/accessible-resources') return accessibleResources(request);
    return json(404, { code: 404, message: 'Not Found' });
  }

  // The relay holds the app's client secret and exchanges codes with Atlassian on the app's
  // behalf. It takes exactly what the app sends and no credentials.
  function relay(request, url, parsed) {
    if (request.method !== 'POST' || url.pathname !== '/jira/token')
      return json(404, { error: 'not_found', error_description: 'No such relay endpoint' });
    const invalid = description => json(400, { error: 'invalid_request', error_description: description });
    if (request.headers.authorization !== undefined) return invalid('The relay takes no Authorization header');
    if (parsed.json === undefined) return invalid('Expected a JSON body');
    const body = parsed.json;
    if (body === null || typeof body !== 'object' || Array.isArray(body)) return invalid('Expected a JSON object');
    const extra = Object.keys(body).find(key => !['grant_type', 'code', 'redirect_uri'].includes(key));
    if (extra) return invalid(`Unexpected field: ${extra}`);
    if (state.scenario.relay === 'error')
      return json(502, { error: 'server_error', error_description: 'The relay could not reach Atlassian' });
    if (body.grant_type !== 'authorization_code')
      return json(400, { error: 'unsupported_grant_type', error_description: 'grant_type must be authorization_code' });
    // What Atlassian's token endpoint answers, passed through.
    return atlassianCodeGrant(body.code, body.redirect_uri);
  }

  const handlers = { slackWeb, slackApi, msLogin, graph, atlassianAuth, atlassianApi, relay };

  // --- admin ---

  function admin(request, url, parsed) {
    const route = `${request.method} ${url.pathname}`;
    switch (route) {
      case 'GET /__admin/health':
        return json(200, { ok: true, origins });
      case 'GET /__admin/requests': {
        const service = url.searchParams.get('service');
        return json(200, service ? state.requests.filter(r => r.service === service) : state.requests);
      }
      case 'DELETE /__admin/requests':
        state.requests = [];
        return answer(204, {});
      case 'GET /__admin/scenario':
        return json(200, state.scenario);
      case 'POST /__admin/scenario': {
        const changes = parsed.json;
        if (changes === null || typeof changes !== 'object' || Array.isArray(changes))
          return json(400, { error: 'Expected a JSON object of scenario switches', scenarios: SCENARIOS });
        for (const [key, value] of Object.entries(changes))
          if (!SCENARIOS[key]?.includes(value))
            return json(400, { error: `Unknown scenario ${key}=${JSON.stringify(value)}`, scenarios: SCENARIOS });
        applyScenario(changes);
        return json(200, state.scenario);
      }
      case 'POST /__admin/reset':
        reset();
        return json(200, state.scenario);
      case 'GET /__admin/state':
        return json(200, {
          scenario: state.scenario,
          posted: state.posted,
          tokens: [...state.tokens].map(([token, info]) => ({ token, ...info })),
          codes: [...state.codes].map(([code, grant]) => ({ code, ...grant })),
        });
      case 'POST /__admin/slack/messages': {
        // A new message for later searches to find, such as a fresh mention between two polls.
        const m = parsed.json ?? {};
        if (!state.slackChannels.some(c => c.id === m.channel) || typeof m.text !== 'string')
          return json(400, { error: 'Expected {channel, text} with a seeded channel id' });
        const message = {
          channel: m.channel,
          user: m.user ?? 'U2',
          ts: m.ts ?? `${Math.floor(now() / 1000)}.${String(next()).padStart(6, '0')}`,
          text: m.text,
          ...(m.threadTs ? { threadTs: m.threadTs } : {}),
        };
        state.slackMessages.push(message);
        return json(200, slackMatch(message, state.slackUsers, state.slackChannels));
      }
      case 'POST /__admin/outlook/messages': {
        const fields = parsed.json ?? {};
        const template = outlookMessages()[1];
        const message = {
          ...template,
          id: fields.id ?? `AAMkADAwATM3ZmYAZS0xMQBGAAAAAAAiQ8W967B7TKBjgx9rVEURBwAiIsqMbYjsT5e-T7KzowPTAAAAAAEMAAA${next()}AAA=`,
          receivedDateTime: new Date(now()).toISOString().replace(/\.\d+Z$/, 'Z'),
          isRead: false,
          ...fields,
        };
        state.outlookMessages.push(message);
        return json(200, message);
      }
      case 'POST /__admin/token': {
        // Tokens as a finished connect would have them, for tests that start connected.
        const service = parsed.json?.service;
        if (service === 'slack') {
          const scopes = [...SLACK_SCOPES];
          return json(200, { accessToken: issueToken('xoxp', { userId: SLACK_SELF, scopes }), userId: SLACK_SELF, teamId: SLACK_TEAM.id });
        }
        if (service === 'outlook') {
          const scopes = ['openid', 'profile', 'offline_access', ...['Mail.Read', 'Mail.Send', 'User.Read'].map(s => `${GRAPH_RESOURCE}/${s}`)];
          const clientId = clients.microsoft.clientId;
          return json(200, {
            accessToken: issueToken('ms-access', { clientId, scopes }, 3599),
            refreshToken: issueToken('ms-refresh', { clientId, scopes }),
            expiresIn: 3599,
            accountEmail: OUTLOOK_ACCOUNT.preferredUsername,
          });
        }
        if (service === 'jira') {
          const scopes = [...ATLASSIAN_SCOPES];
          return json(200, {
            accessToken: issueToken('atl-access', { scopes }, 3600),
            refreshToken: issueToken('atl-refresh', { scopes }),
            expiresIn: 3600,
            cloudId: ATLASSIAN_SITES.primary.id,
            siteName: ATLASSIAN_SITES.primary.name,
          });
        }
        return json(400, { error: 'Expected {"service": "slack" | "outlook" | "jira"}' });
      }
      default:
        return json(404, { error: `No admin route ${route}` });
    }
  }

  // --- plumbing ---

  const MAX_BODY = 1024 * 1024;

  function handle(service, request, response) {
    const chunks = [];
    let size = 0;
    request.on('data', chunk => {
      size += chunk.length;
      if (size <= MAX_BODY) chunks.push(chunk);
    });
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      // The request target is taken as sent; the Host header plays no part in routing.
      const url = new URL(request.url.startsWith('/') ? request.url : '/', `http://${host}`);
      const parsed = parseBody(request, text);
      const isAdmin = url.pathname.startsWith('/__admin/');
      let result;
      try {
        result =
          size > MAX_BODY
            ? json(413, { error: 'request_too_large' })
            : isAdmin
              ? admin(request, url, parsed)
              : handlers[service](request, url, parsed);
      } catch (error) {
        result = answer(500, { 'Content-Type': 'text/plain; charset=utf-8' }, `fake service fault: ${error?.stack ?? error}`);
      }
      if (!isAdmin) {
        const query = url.search.startsWith('?') ? url.search.slice(1) : '';
        state.requests.push({
          seq: state.requests.length + 1,
          service,
          method: request.method,
          path: url.pathname,
          rawQuery: query,
          query: Object.fromEntries(url.searchParams),
          headers: { ...request.headers },
          body: text,
          ...(parsed.form !== undefined ? { form: parsed.form } : {}),
          ...(parsed.json !== undefined ? { json: parsed.json } : {}),
          status: result.status,
          at: new Date(now()).toISOString(),
        });
      }
      const body = Buffer.from(result.body, 'utf8');
      response.writeHead(result.status, { ...result.headers, 'Content-Length': body.length });
      response.end(body);
    });
  }

  for (const service of SERVICES) {
    const server = http.createServer((request, response) => handle(service, request, response));
    servers[service] = server;
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(ports[service], host, () => {
        server.off('error', reject);
        resolve();
      });
    }).catch(async error => {
      await Promise.all(Object.values(servers).filter(s => s.listening).map(s => new Promise(r => s.close(r))));
      throw error;
    });
  }
  origins = originsFor(Object.fromEntries(SERVICES.map(s => [s, servers[s].address().port])), host);

  return {
    origins,
    reset,
    setScenario(changes) {
      for (const [key, value] of Object.entries(changes))
        if (!SCENARIOS[key]?.includes(value)) throw new Error(`Unknown scenario ${key}=${JSON.stringify(value)}`);
      applyScenario(changes);
    },
    requests: (service = null) => (service ? state.requests.filter(r => r.service === service) : [...state.requests]),
    posted: () => [...state.posted],
    async close() {
      await Promise.all(
        Object.values(servers).map(
          server =>
            new Promise(resolve => {
              server.close(resolve);
              server.closeAllConnections();
            }),
        ),
      );
    },
  };
}

// --- command line ---

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const ephemeral = process.argv.includes('--ephemeral');
  const ports = ephemeral ? Object.fromEntries(SERVICES.map(s => [s, 0])) : DEFAULT_PORTS;
  const services = await startFakeServices({ ports });
  process.stdout.write(`${JSON.stringify({ origins: services.origins, pid: process.pid })}\n`);
  const stop = async () => {
    await services.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
