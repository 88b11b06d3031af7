import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostCommands, OAuthCallback } from '../../store/invokeHost';
import type { Mention } from '../../store/types';
import { recordingHost } from '../../test/recordingHost';
import { createSlackConnector, type Fetch, type SlackSettings } from './slack';

const localSettings: SlackSettings = {
  clientId: '12345678901234.56789012345678',
  webOrigin: 'http://127.0.0.1:18081',
  apiOrigin: 'http://127.0.0.1:18082',
};
const API = localSettings.apiOrigin;
const RECORD = '{"accessToken":"xoxp-secret","userId":"U1","teamId":"T1"}';

const mentionFixture = (fields: Partial<Mention>): Mention => ({
  id: 'slack-1714554000.123456',
  connectorId: 'slack',
  source: 'slack',
  author: 'ann',
  contextTitle: '#eng',
  snippet: 'look',
  fullContext: 'look',
  url: '',
  urgencyBucket: 'today',
  status: 'new',
  createdAt: '2024-05-01T09:00:00.123Z',
  updatedAt: '2024-05-01T09:00:00.123Z',
  ...fields,
});

type Script = {
  secret?: string | null;
  search?: () => unknown;
  users?: (id: string) => unknown;
  post?: () => unknown;
};

/**
 * A host with a stored record whose browser follows the authorize URL straight back, and whose
 * Slack answers from the script.
 */
function slackHost({
  secret = RECORD,
  search = () => ({ ok: true, messages: { matches: [] } }),
  users = () => ({ ok: false, error: 'user_not_found' }),
  post = () => ({ ok: true }),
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
        return secret;
      case 'http_get_json': {
        const url = new URL(args.url);
        if (url.pathname === '/api/search.messages') return search();
        if (url.pathname === '/api/users.info') return users(url.searchParams.get('user')!);
        throw `unexpected GET ${args.url}`;
      }
      case 'http_post_json':
        return post();
      default:
        return null;
    }
  });
}

function exchangeFetch(reply: unknown) {
  const requests: { url: string; init: RequestInit }[] = [];
  const fetch: Fetch = async (url, init) => {
    requests.push({ url, init });
    return new Response(typeof reply === 'string' ? reply : JSON.stringify(reply));
  };
  return { fetch, requests };
}

const EXCHANGE_OK = {
  ok: true,
  authed_user: { id: 'U1', access_token: 'xoxp-secret' },
  team: { id: 'T1', name: 'Acme' },
};

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

describe('connect', () => {
  it('authorizes with the user scopes and PKCE, exchanges the code itself and stores the record', async () => {
    const host = slackHost();
    const { fetch, requests } = exchangeFetch(EXCHANGE_OK);
    const connector = createSlackConnector({ invokeHost: host.invoke, fetch, settings: localSettings });

    expect(await connector.connect()).toEqual({ connectorId: 'slack', connectedAs: 'Acme' });

    expect(host.calls.find(call => call.cmd === 'await_oauth_callback')?.args).toEqual({ port: 17652 });
    const authorize = new URL((host.calls.find(call => call.cmd === 'plugin:opener|open_url')!.args as { url: string }).url);
    expect(authorize.origin + authorize.pathname).toBe('http://127.0.0.1:18081/oauth/v2/authorize');
    const query = [...authorize.searchParams];
    expect(query.map(([name]) => name)).toEqual([
      'client_id',
      'user_scope',
      'redirect_uri',
      'code_challenge',
      'code_challenge_method',
      'state',
    ]);
    expect(Object.fromEntries(query)).toMatchObject({
      client_id: '12345678901234.56789012345678',
      user_scope: 'search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write',
      redirect_uri: 'http://127.0.0.1:17652/callback',
      code_challenge_method: 'S256',
    });

    expect(requests).toHaveLength(1);
    const [{ url, init }] = requests;
    expect(url).toBe(`${API}/api/oauth.v2.access`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded' });
    const body = new URLSearchParams(init.body as string);
    expect([...body.keys()]).toEqual(['client_id', 'redirect_uri', 'code', 'code_verifier']);
    expect(body.get('code')).toBe('the-code');
    expect(body.get('redirect_uri')).toBe('http://127.0.0.1:17652/callback');
    expect(body.get('code_verifier')).toMatch(/^[A-Za-z0-9_-]{43}$/);

    expect(host.calls.filter(call => call.cmd === 'keychain_set').map(call => call.args)).toEqual([
      { service: 'stillvane-slack', account: 'oauth-token', secret: RECORD },
    ]);
  });

  it.each([
    { name: 'team name', reply: EXCHANGE_OK, connectedAs: 'Acme' },
    { name: 'user id without a team name', reply: { ...EXCHANGE_OK, team: { id: 'T1' } }, connectedAs: 'U1' },
    {
      name: '"Slack" with neither',
      reply: { ok: true, authed_user: { access_token: 'xoxp-secret' } },
      connectedAs: 'Slack',
    },
  ])('connectedAs falls back: $name', async ({ reply, connectedAs }) => {
    const connector = createSlackConnector({
      invokeHost: slackHost().invoke,
      fetch: exchangeFetch(reply).fetch,
      settings: localSettings,
    });
    expect((await connector.connect()).connectedAs).toBe(connectedAs);
  });

  it('leaves teamId out of the record when the reply has no team', async () => {
    const host = slackHost();
    const { fetch } = exchangeFetch({ ok: true, authed_user: { id: 'U1', access_token: 'xoxp-secret' } });
    await createSlackConnector({ invokeHost: host.invoke, fetch, settings: localSettings }).connect();
    expect(host.calls.find(call => call.cmd === 'keychain_set')?.args).toMatchObject({
      secret: '{"accessToken":"xoxp-secret","userId":"U1"}',
    });
  });

  it.each([
    { name: 'the service error', reply: { ok: false, error: 'invalid_code' }, message: 'invalid_code' },
    { name: 'the fallback without one', reply: { ok: false }, message: 'Slack OAuth exchange failed' },
    {
      name: 'the fallback when ok comes without a user token',
      reply: { ok: true, team: { name: 'Acme' } },
      message: 'Slack OAuth exchange failed',
    },
  ])('a refused exchange fails with $name and stores nothing', async ({ reply, message }) => {
    const host = slackHost();
    const connector = createSlackConnector({
      invokeHost: host.invoke,
      fetch: exchangeFetch(reply).fetch,
      settings: localSettings,
    });
    await expect(connector.connect()).rejects.toThrow(message);
    expect(host.calls.some(call => call.cmd === 'keychain_set')).toBe(false);
  });

  it('fails with the request failure when the exchange cannot be made', async () => {
    const host = slackHost();
    const fetch: Fetch = async () => {
      throw new TypeError('Load failed');
    };
    await expect(createSlackConnector({ invokeHost: host.invoke, fetch, settings: localSettings }).connect()).rejects.toThrow(
      'Load failed',
    );
    expect(host.calls.some(call => call.cmd === 'keychain_set')).toBe(false);
  });
});

describe('fetchMentions', () => {
  const cursor = { connectorId: 'slack', value: null };
  const PERMALINK = 'https://acme.slack.com/archives/C024BE91L/p1714554000123456';

  it('returns nothing and asks Slack nothing without a stored record', async () => {
    const host = slackHost({ secret: null });
    expect(await createSlackConnector({ invokeHost: host.invoke, settings: localSettings }).fetchMentions(cursor)).toEqual([]);
    expect(host.calls.map(call => call.cmd)).toEqual(['keychain_get']);
  });

  it('searches for the user, resolves every mentioned id once and all at once, and rewrites the texts', async () => {
    let inFlight = 0;
    let mostInFlight = 0;
    const profiles: Record<string, unknown> = {
      U2: { ok: true, user: { name: 'ann', real_name: 'Ann Real', profile: { display_name: 'Ann' } } },
      U3: { ok: true, user: { name: 'bo', real_name: 'Bo Real', profile: { display_name: '' } } },
      U4: { ok: true, user: { name: 'cy', real_name: '', profile: {} } },
      U5: { ok: true, user: { profile: { display_name: '' } } },
      U6: { ok: false, error: 'user_not_found' },
    };
    const host = slackHost({
      search: () => ({
        ok: true,
        messages: {
          matches: [
            { ts: '1714554000.123456', channel: { id: 'C1', name: 'eng' }, user: 'U2', text: '<@U1> and <@U2> please look', permalink: PERMALINK },
            { ts: '1714554001.000000', user: 'U3', text: '<@U2> <@U3> <@U4> <@U5> <@U6> <@U7>', permalink: PERMALINK },
          ],
        },
      }),
      users: async id => {
        inFlight += 1;
        mostInFlight = Math.max(mostInFlight, inFlight);
        await new Promise(resolve => setTimeout(resolve, 0));
        inFlight -= 1;
        if (id === 'U7') throw 'connection refused';
        return profiles[id];
      },
    });
    const mentions = await createSlackConnector({ invokeHost: host.invoke, settings: localSettings }).fetchMentions(cursor);

    const search = host.calls.find(call => call.cmd === 'http_get_json')!.args as { url: string; bearerToken: string };
    expect(search).toEqual({
      url: `${API}/api/search.messages?query=%3C%40U1%3E&sort=timestamp&count=20`,
      bearerToken: 'xoxp-secret',
    });
    const lookups = host.calls.slice(2).map(call => call.args);
    expect(lookups).toEqual(
      ['U2', 'U3', 'U4', 'U5', 'U6', 'U7'].map(id => ({ url: `${API}/api/users.info?user=${id}`, bearerToken: 'xoxp-secret' })),
    );
    expect(mostInFlight).toBe(6);

    expect(mentions.map(mention => mention.payload.text)).toEqual([
      '@you and @Ann please look',
      '@Ann @Bo Real @cy @U5 @U6 @U7',
    ]);
    expect(mentions.map(mention => mention.connectorId)).toEqual(['slack', 'slack']);
    // Only the lookup that failed is logged; a refused one stays quiet.
    expect(consoleError.mock.calls).toEqual([['Failed to resolve Slack user U7:', 'connection refused']]);
  });

  it('takes a threaded reply\'s thread from its link', async () => {
    const host = slackHost({
      search: () => ({
        ok: true,
        messages: {
          matches: [
            {
              ts: '1714554000.123456',
              user: 'U2',
              text: 'in a thread',
              permalink: `${PERMALINK}?thread_ts=1714550000.000100&cid=C024BE91L`,
            },
          ],
        },
      }),
    });
    const [mention] = await createSlackConnector({ invokeHost: host.invoke, settings: localSettings }).fetchMentions(cursor);
    expect(mention!.payload.threadTs).toBe('1714550000.000100');
  });

  it.each([
    { reply: { ok: false, error: 'invalid_auth' }, line: 'invalid_auth' },
    { reply: { ok: false }, line: 'unknown error' },
    { reply: { ok: true }, line: 'unknown error' },
  ])('logs $line and returns nothing for $reply', async ({ reply, line }) => {
    const host = slackHost({ search: () => reply });
    expect(await createSlackConnector({ invokeHost: host.invoke, settings: localSettings }).fetchMentions(cursor)).toEqual([]);
    expect(consoleError.mock.calls).toEqual([['Slack search.messages failed:', line]]);
  });

  it.each([
    { name: 'a reply without matches', search: () => ({ ok: true, messages: {} }) },
    { name: 'a match without text', search: () => ({ ok: true, messages: { matches: [{ ts: '1.0', permalink: PERMALINK }] } }) },
    { name: 'a stored record that is not JSON', secret: 'not json' },
  ])('fails on $name', async ({ search, secret }) => {
    const host = slackHost({ search, secret });
    await expect(createSlackConnector({ invokeHost: host.invoke, settings: localSettings }).fetchMentions(cursor)).rejects.toThrow();
  });
});

describe('sendReply', () => {
  const PERMALINK = 'https://acme.slack.com/archives/C024BE91L/p1714554000123456';

  it.each([
    { name: 'under the mentioning message', threadId: undefined, thread_ts: '1714554000.123456' },
    { name: 'in the mention\'s thread', threadId: '1714550000.000100', thread_ts: '1714550000.000100' },
  ])('posts $name', async ({ threadId, thread_ts }) => {
    const host = slackHost();
    const mention = mentionFixture({ url: PERMALINK, ...(threadId === undefined ? {} : { threadId }) });
    await createSlackConnector({ invokeHost: host.invoke, settings: localSettings }).sendReply!(mention, 'On it  \n— A');
    expect(host.calls.find(call => call.cmd === 'http_post_json')?.args).toEqual({
      url: `${API}/api/chat.postMessage`,
      bearerToken: 'xoxp-secret',
      body: { channel: 'C024BE91L', text: 'On it  \n— A', thread_ts },
    });
  });

  it.each([
    { name: 'no record', secret: null, url: PERMALINK, post: undefined, message: 'Slack is not connected' },
    {
      name: 'a link without a channel',
      secret: RECORD,
      url: 'https://acme.slack.com/team/U2',
      post: undefined,
      message: 'Could not tell which Slack channel to reply in',
    },
    { name: 'a refusal', secret: RECORD, url: PERMALINK, post: () => ({ ok: false, error: 'not_in_channel' }), message: 'not_in_channel' },
    { name: 'a bare refusal', secret: RECORD, url: PERMALINK, post: () => ({ ok: false }), message: 'Failed to send Slack reply' },
  ])('fails on $name', async ({ secret, url, post, message }) => {
    const host = slackHost({ secret, post });
    const connector = createSlackConnector({ invokeHost: host.invoke, settings: localSettings });
    await expect(connector.sendReply!(mentionFixture({ url }), 'hi')).rejects.toThrow(message);
  });
});

it('normalizes with the injected clock', () => {
  const connector = createSlackConnector({ settings: localSettings, now: () => new Date('2024-05-02T10:00:00.000Z') });
  const payload = { ts: '1714554000.123456', channelName: '#eng', userName: 'ann', text: 'hi', permalink: 'https://x.test/p1' };
  expect(connector.normalize({ connectorId: 'slack', payload })).toMatchObject({
    createdAt: '2024-05-01T09:00:00.123Z',
    updatedAt: '2024-05-02T10:00:00.000Z',
  });
});
