import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostCommands, OAuthCallback } from '../../store/invokeHost';
import type { Mention } from '../../store/types';
import { recordingHost } from '../../test/recordingHost';
import { base64UrlEncode } from '../oauth';
import type { OutlookTokenRecord } from '../types';
import { accountNameFromIdToken, createOutlookConnector, type OutlookSettings } from './outlook';

// Local origins, as the whole-app build uses: the scopes must still name Graph's own resource.
const localSettings: OutlookSettings = {
  clientId: '11111111-2222-3333-4444-555555555555',
  loginOrigin: 'http://127.0.0.1:18083',
  graphOrigin: 'http://127.0.0.1:18084',
};
const TOKEN_URL = 'http://127.0.0.1:18083/common/oauth2/v2.0/token';
const GRAPH = localSettings.graphOrigin;
const SCOPES =
  'openid profile offline_access https://graph.microsoft.com/Mail.Read https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read';
const NOW = new Date('2024-05-01T08:00:00.000Z');
const later = (ms: number) => new Date(NOW.getTime() + ms).toISOString();

/** An unsigned JWT with these claims; only the payload is ever read. */
const jwt = (claims: object) =>
  ['{"alg":"none"}', JSON.stringify(claims)].map(part => base64UrlEncode(new TextEncoder().encode(part))).join('.') + '.sig';

const record = (fields: Partial<OutlookTokenRecord> = {}): OutlookTokenRecord => ({
  accessToken: 'at-old',
  refreshToken: 'rt-old',
  expiresAt: later(3_600_000),
  accountEmail: 'ann@example.test',
  ...fields,
});

type Script = {
  stored?: OutlookTokenRecord | string | null;
  token?: (form: Record<string, string>) => unknown;
  graph?: () => unknown;
  reply?: () => unknown;
};

/** A host whose browser follows the authorize URL straight back, with Microsoft answering from the script. */
function microsoftHost({
  stored = record(),
  token = () => ({ access_token: 'at-new', refresh_token: 'rt-new', expires_in: 1800, id_token: jwt({ preferred_username: 'ann@example.test' }) }),
  graph = () => ({ value: [] }),
  reply = () => null,
}: Script = {}) {
  let sendBrowser: (url: string) => void = () => {};
  return recordingHost((cmd: keyof HostCommands, args) => {
    switch (cmd) {
      case 'await_oauth_callback':
        return new Promise<OAuthCallback>(resolve => {
          sendBrowser = url => resolve({ code: 'the-code', state: new URL(url).searchParams.get('state') });
        });
      case 'plugin:opener|open_url':
        sendBrowser(args.url);
        return null;
      case 'keychain_get':
        return stored === null || typeof stored === 'string' ? stored : JSON.stringify(stored);
      case 'http_post_form':
        return token(args.form);
      case 'http_get_json':
        return graph();
      case 'http_post_json':
        return reply();
      default:
        return null;
    }
  });
}

const connectorOn = (host: ReturnType<typeof microsoftHost>) =>
  createOutlookConnector({ invokeHost: host.invoke, settings: localSettings, now: () => NOW });
const stores = (host: ReturnType<typeof microsoftHost>) =>
  host.calls.filter(call => call.cmd === 'keychain_set').map(call => JSON.parse((call.args as { secret: string }).secret));

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

describe('connect', () => {
  it('authorizes with PKCE on the loopback port, exchanges through the host and stores the record', async () => {
    const host = microsoftHost();
    expect(await connectorOn(host).connect()).toEqual({ connectorId: 'outlook', connectedAs: 'ann@example.test' });

    expect(host.calls.find(call => call.cmd === 'await_oauth_callback')?.args).toEqual({ port: 17653 });
    const authorize = new URL((host.calls.find(call => call.cmd === 'plugin:opener|open_url')!.args as { url: string }).url);
    expect(authorize.origin + authorize.pathname).toBe('http://127.0.0.1:18083/common/oauth2/v2.0/authorize');
    const query = [...authorize.searchParams];
    expect(query.map(([name]) => name)).toEqual([
      'client_id',
      'response_type',
      'redirect_uri',
      'response_mode',
      'scope',
      'state',
      'code_challenge',
      'code_challenge_method',
    ]);
    expect(Object.fromEntries(query)).toMatchObject({
      client_id: localSettings.clientId,
      response_type: 'code',
      redirect_uri: 'http://localhost:17653/callback',
      response_mode: 'query',
      scope: SCOPES,
      code_challenge_method: 'S256',
    });

    const exchange = host.calls.find(call => call.cmd === 'http_post_form')!.args as {
      url: string;
      bearerToken: null;
      form: Record<string, string>;
    };
    expect(exchange).toMatchObject({ url: TOKEN_URL, bearerToken: null });
    expect(exchange.form).toEqual({
      client_id: localSettings.clientId,
      scope: SCOPES,
      code: 'the-code',
      redirect_uri: 'http://localhost:17653/callback',
      grant_type: 'authorization_code',
      code_verifier: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/),
    });

    expect(host.calls.find(call => call.cmd === 'keychain_set')?.args).toEqual({
      service: 'stillvane-outlook',
      account: 'oauth-token',
      secret: `{"accessToken":"at-new","refreshToken":"rt-new","expiresAt":"${later(1_800_000)}","accountEmail":"ann@example.test"}`,
    });
  });

  it('defaults the lifetime to an hour and leaves a missing refresh token out', async () => {
    const host = microsoftHost({ token: () => ({ access_token: 'at-new' }) });
    expect(await connectorOn(host).connect()).toEqual({ connectorId: 'outlook', connectedAs: 'Outlook' });
    expect(stores(host)).toEqual([{ accessToken: 'at-new', expiresAt: later(3_600_000), accountEmail: 'Outlook' }]);
  });

  it.each([
    { name: 'its description', reply: { error: 'invalid_grant', error_description: 'AADSTS70008: expired' }, message: 'AADSTS70008: expired' },
    { name: 'its error', reply: { error: 'invalid_grant' }, message: 'invalid_grant' },
    { name: 'the fallback', reply: {}, message: 'Microsoft OAuth exchange failed' },
    { name: 'a malformed id token', reply: { access_token: 'at-new', id_token: 'no-dots' }, message: 'Malformed JWT: no payload segment' },
  ])('a failed exchange fails with $name and stores nothing', async ({ reply, message }) => {
    const host = microsoftHost({ token: () => reply });
    await expect(connectorOn(host).connect()).rejects.toThrow(message);
    expect(stores(host)).toEqual([]);
  });
});

describe('accountNameFromIdToken', () => {
  it.each([
    { name: 'preferred_username', token: jwt({ preferred_username: 'ann@example.test', name: 'Ann' }), out: 'ann@example.test' },
    { name: 'name without preferred_username', token: jwt({ name: 'Ann Lée' }), out: 'Ann Lée' },
    { name: 'neither claim', token: jwt({ sub: 'x' }), out: 'Outlook' },
    { name: 'no token', token: undefined, out: 'Outlook' },
    { name: 'an empty token', token: '', out: 'Outlook' },
  ])('$name → $out', ({ token, out }) => {
    expect(accountNameFromIdToken(token)).toBe(out);
  });
});

describe('ensureFreshToken', () => {
  it.each([
    { name: '61 s left', fields: { expiresAt: later(61_000) }, refreshed: false },
    { name: '60 s left', fields: { expiresAt: later(60_000) }, refreshed: true },
    { name: 'already expired', fields: { expiresAt: later(-5_000) }, refreshed: true },
    { name: 'an unreadable expiry', fields: { expiresAt: 'soon' }, refreshed: true },
    { name: 'expired without a refresh token', fields: { expiresAt: later(-5_000), refreshToken: undefined }, refreshed: false },
  ])('$name: refreshed $refreshed', async ({ fields, refreshed }) => {
    const host = microsoftHost();
    const old = record(fields);
    const fresh = await connectorOn(host).ensureFreshToken(old);
    if (refreshed) {
      expect(fresh).toEqual({ accessToken: 'at-new', refreshToken: 'rt-new', expiresAt: later(1_800_000), accountEmail: 'ann@example.test' });
      expect(stores(host)).toEqual([fresh]);
    } else {
      expect(fresh).toBe(old);
      expect(host.calls).toEqual([]);
    }
  });

  it('refreshes with the stored refresh token, keeps it when none comes back, and defaults the lifetime', async () => {
    const host = microsoftHost({ token: () => ({ access_token: 'at-new' }) });
    const fresh = await connectorOn(host).ensureFreshToken(record({ expiresAt: later(0) }));
    expect(host.calls[0]!.args).toEqual({
      url: TOKEN_URL,
      bearerToken: null,
      form: { client_id: localSettings.clientId, scope: SCOPES, refresh_token: 'rt-old', grant_type: 'refresh_token' },
    });
    expect(fresh).toEqual({ accessToken: 'at-new', refreshToken: 'rt-old', expiresAt: later(3_600_000), accountEmail: 'Outlook' });
  });

  it.each([
    { reply: { error: 'invalid_grant', error_description: 'AADSTS700082: expired' }, message: 'AADSTS700082: expired' },
    { reply: { error: 'invalid_grant' }, message: 'invalid_grant' },
    { reply: { error: { code: 'x' } }, message: 'Failed to refresh the Outlook connection' },
    { reply: { access_token: 'at-new', id_token: 'a.' }, message: 'Malformed JWT: no payload segment' },
  ])('a failed refresh fails with $message and keeps the stored record', async ({ reply, message }) => {
    const host = microsoftHost({ token: () => reply });
    await expect(connectorOn(host).ensureFreshToken(record({ expiresAt: later(0) }))).rejects.toThrow(message);
    expect(stores(host)).toEqual([]);
  });
});

describe('fetchMentions', () => {
  const cursor = { connectorId: 'outlook', value: null };

  it('returns nothing and asks Graph nothing without a stored record', async () => {
    const host = microsoftHost({ stored: null });
    expect(await connectorOn(host).fetchMentions(cursor)).toEqual([]);
    expect(host.calls.map(call => call.cmd)).toEqual(['keychain_get']);
  });

  it('asks for the 20 newest unread inbox mails with a filter Graph accepts for that order', async () => {
    const host = microsoftHost({
      graph: () => ({ value: [{ id: 'm1', subject: '', receivedDateTime: '2024-05-01T07:00:00Z' }] }),
    });
    const mentions = await connectorOn(host).fetchMentions(cursor);
    const { url, bearerToken } = host.calls.find(call => call.cmd === 'http_get_json')!.args as { url: string; bearerToken: string };
    expect(bearerToken).toBe('at-old');
    const parsed = new URL(url);
    expect(parsed.origin + parsed.pathname).toBe(`${GRAPH}/v1.0/me/mailFolders/inbox/messages`);
    expect([...parsed.searchParams]).toEqual([
      ['$filter', 'receivedDateTime ge 1900-01-01T00:00:00Z and isRead eq false'],
      ['$orderby', 'receivedDateTime desc'],
      ['$top', '20'],
      ['$select', 'id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId'],
    ]);
    expect(mentions).toEqual([
      {
        connectorId: 'outlook',
        payload: { id: 'm1', subject: '(no subject)', from: 'Unknown sender', preview: '', webLink: '', receivedAt: '2024-05-01T07:00:00Z' },
      },
    ]);
  });

  it('refreshes a token that is running out, stores it, then fetches with the new one', async () => {
    const host = microsoftHost({ stored: record({ expiresAt: later(30_000) }) });
    await connectorOn(host).fetchMentions(cursor);
    expect(host.calls.map(call => call.cmd)).toEqual(['keychain_get', 'http_post_form', 'keychain_set', 'http_get_json']);
    expect(host.calls[3]!.args).toMatchObject({ bearerToken: 'at-new' });
  });

  it.each([
    { reply: { error: { code: 'InvalidAuthenticationToken', message: 'Access token has expired.' } }, line: 'Access token has expired.' },
    { reply: { error: { code: 'x' } }, line: 'unknown error' },
    { reply: null, line: 'unknown error' },
  ])('logs $line and returns nothing for an answer without value', async ({ reply, line }) => {
    const host = microsoftHost({ graph: () => reply });
    expect(await connectorOn(host).fetchMentions(cursor)).toEqual([]);
    expect(consoleError.mock.calls).toEqual([['Microsoft Graph mail fetch failed:', line]]);
  });
});

describe('sendReply', () => {
  const mention = (id: string): Mention => ({
    id,
    connectorId: 'outlook',
    source: 'outlook',
    author: 'Ann Lee',
    contextTitle: 'Budget',
    snippet: 'numbers?',
    fullContext: 'numbers?',
    url: '',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T09:00:00Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
  });

  it.each([
    { id: 'outlook-AAMkAD/x=', path: '/v1.0/me/messages/AAMkAD%2Fx%3D/reply' },
    { id: 'AAMkAD+1', path: '/v1.0/me/messages/AAMkAD%2B1/reply' },
  ])('answers $id at $path; an empty answer is success', async ({ id, path }) => {
    const host = microsoftHost();
    await connectorOn(host).sendReply!(mention(id), 'Thanks, looking now.');
    expect(host.calls.find(call => call.cmd === 'http_post_json')?.args).toEqual({
      url: `${GRAPH}${path}`,
      bearerToken: 'at-old',
      body: { comment: 'Thanks, looking now.' },
    });
  });

  it('refreshes a token that is running out before replying', async () => {
    const host = microsoftHost({ stored: record({ expiresAt: later(10_000) }) });
    await connectorOn(host).sendReply!(mention('outlook-m1'), 'ok');
    expect(host.calls.find(call => call.cmd === 'http_post_json')?.args).toMatchObject({ bearerToken: 'at-new' });
  });

  it.each([
    { name: 'no record', stored: null, reply: () => null, message: 'Outlook is not connected' },
    {
      name: 'a refusal',
      stored: record(),
      reply: () => ({ error: { code: 'ErrorItemNotFound', message: 'The specified object was not found in the store.' } }),
      message: 'The specified object was not found in the store.',
    },
    { name: 'a bare refusal', stored: record(), reply: () => ({ error: {} }), message: 'Failed to send Outlook reply' },
  ])('fails on $name', async ({ stored, reply, message }) => {
    const host = microsoftHost({ stored, reply });
    await expect(connectorOn(host).sendReply!(mention('outlook-m1'), 'ok')).rejects.toThrow(message);
  });
});
