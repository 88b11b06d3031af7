import { describe, expect, it } from 'vitest';
import type { HostCommands, OAuthCallback } from '../../store/invokeHost';
import { recordingHost } from '../../test/recordingHost';
import { createJiraConnector, type JiraSettings } from './jira';

// Local origins, as the whole-app build uses: the audience must still name the production gateway.
const localSettings: JiraSettings = {
  clientId: 'AbCdEfGhIjKlMnOpQrStUvWxYz012345',
  relayUrl: 'http://127.0.0.1:18086',
  authOrigin: 'http://127.0.0.1:18084',
  apiOrigin: 'http://127.0.0.1:18085',
};

const REPLIED_AT = new Date('2024-05-01T08:00:00.000Z');
const SITE = { id: 'cloud-1', url: 'https://acme.atlassian.net', name: 'acme' };

type Script = {
  redirect?: (authorizeUrl: URL) => OAuthCallback;
  relay?: () => unknown;
  sites?: () => unknown;
  secret?: string | null;
};

/** A host whose browser follows the authorize URL straight back to the loopback wait. */
function atlassianHost({
  redirect = url => ({ code: 'auth-code', state: url.searchParams.get('state') }),
  relay = () => ({ access_token: 'at-1', refresh_token: 'rt-1', expires_in: 3600, token_type: 'Bearer' }),
  sites = () => [SITE],
  secret = null,
}: Script = {}) {
  let sendBrowser: (url: string) => void = () => {};
  return recordingHost((cmd: keyof HostCommands, args) => {
    switch (cmd) {
      case 'await_oauth_callback':
        return new Promise<OAuthCallback>(resolve => {
          sendBrowser = url => resolve(redirect(new URL(url)));
        });
      case 'plugin:opener|open_url':
        sendBrowser(args.url);
        return null;
      case 'http_post_json':
        return relay();
      case 'http_get_json':
        return sites();
      case 'keychain_get':
        return secret;
      default:
        return null;
    }
  });
}

function connector(host: ReturnType<typeof atlassianHost>) {
  return createJiraConnector({ invokeHost: host.invoke, now: () => REPLIED_AT, settings: localSettings });
}

const stored = (host: ReturnType<typeof atlassianHost>) =>
  host.calls.filter(call => call.cmd === 'keychain_set').map(call => JSON.parse((call.args as { secret: string }).secret));

describe('Jira connect', () => {
  it('authorizes, exchanges through the relay, finds the site and stores the record', async () => {
    const host = atlassianHost();
    expect(await connector(host).connect()).toEqual({ connectorId: 'jira', connectedAs: 'acme' });

    expect(host.calls.map(call => call.cmd)).toEqual([
      'await_oauth_callback',
      'plugin:opener|open_url',
      'http_post_json',
      'http_get_json',
      'keychain_set',
    ]);
    expect(host.calls[0].args).toEqual({ port: 17654 });

    const opened = new URL((host.calls[1].args as { url: string }).url);
    expect(opened.origin + opened.pathname).toBe('http://127.0.0.1:18084/authorize');
    expect([...opened.searchParams]).toEqual([
      ['audience', 'api.atlassian.com'],
      ['client_id', 'AbCdEfGhIjKlMnOpQrStUvWxYz012345'],
      [
        'scope',
        'offline_access read:jira-work read:jira-user read:confluence-content.summary read:confluence-user',
      ],
      ['redirect_uri', 'http://localhost:17654/callback'],
      ['state', expect.stringMatching(/^[A-Za-z0-9_-]{22}$/)],
      ['response_type', 'code'],
      ['prompt', 'consent'],
    ]);
    expect(opened.search).toContain('scope=offline_access+read%3Ajira-work+');

    // The relay gets the three fields, in this order, and no credentials of any kind.
    const relayCall = host.calls[2].args as { url: string; bearerToken: null; body: object };
    expect(relayCall).toEqual({
      url: 'http://127.0.0.1:18086/jira/token',
      bearerToken: null,
      body: { grant_type: 'authorization_code', code: 'auth-code', redirect_uri: 'http://localhost:17654/callback' },
    });
    expect(Object.keys(relayCall.body)).toEqual(['grant_type', 'code', 'redirect_uri']);

    expect(host.calls[3].args).toEqual({
      url: 'http://127.0.0.1:18085/oauth/token/accessible-resources',
      bearerToken: 'at-1',
    });
    expect(host.calls[4].args).toEqual({
      service: 'stillvane-jira',
      account: 'oauth-token',
      secret:
        '{"accessToken":"at-1","refreshToken":"rt-1","expiresAt":"2024-05-01T09:00:00.000Z","cloudId":"cloud-1","siteName":"acme"}',
    });
  });

  it.each([
    { name: 'the first of two sites', sites: [SITE, { id: 'cloud-2', url: 'https://b.atlassian.net', name: 'b' }], siteName: 'acme', cloudId: 'cloud-1' },
    { name: 'the url of a site without a name', sites: [{ id: 'cloud-3', url: 'https://c.atlassian.net' }], siteName: 'https://c.atlassian.net', cloudId: 'cloud-3' },
    { name: '"Jira" for a site with neither', sites: [{ id: 'cloud-4' }], siteName: 'Jira', cloudId: 'cloud-4' },
  ])('connects as $name', async ({ sites, siteName, cloudId }) => {
    const host = atlassianHost({ sites: () => sites });
    expect((await connector(host).connect()).connectedAs).toBe(siteName);
    expect(stored(host)).toEqual([expect.objectContaining({ cloudId, siteName })]);
  });

  it.each([
    { name: 'expires_in', relay: { access_token: 'at', expires_in: 7200 }, expiresAt: '2024-05-01T10:00:00.000Z' },
    { name: 'no expires_in', relay: { access_token: 'at' }, expiresAt: '2024-05-01T09:00:00.000Z' },
  ])('a relay reply with $name sets the expiry from the reply time', async ({ relay, expiresAt }) => {
    const host = atlassianHost({ relay: () => relay });
    await connector(host).connect();
    // Without a refresh token the field is left out of the stored text.
    expect(stored(host)).toEqual([{ accessToken: 'at', expiresAt, cloudId: 'cloud-1', siteName: 'acme' }]);
  });

  it.each([
    {
      name: 'a redirect without a code',
      script: { redirect: (url: URL) => ({ code: null, state: url.searchParams.get('state') }) },
      failure: new Error('Atlassian did not return an authorization code'),
    },
    {
      name: 'a relay error with a description',
      script: { relay: () => ({ error: 'invalid_grant', error_description: 'Invalid authorization code' }) },
      failure: new Error('Invalid authorization code'),
    },
    {
      name: 'a relay error without a description',
      script: { relay: () => ({ error: 'invalid_grant' }) },
      failure: new Error('invalid_grant'),
    },
    { name: 'a relay reply with nothing usable', script: { relay: () => ({}) }, failure: new Error('Jira OAuth exchange failed') },
    { name: 'a relay answering null', script: { relay: () => null }, failure: new Error('Jira OAuth exchange failed') },
    {
      name: 'a relay that cannot be reached',
      script: {
        relay: () => Promise.reject('error sending request for url (http://127.0.0.1:18086/jira/token)'),
      },
      failure: 'error sending request for url (http://127.0.0.1:18086/jira/token)',
    },
    {
      name: 'no accessible site',
      script: { sites: () => [] },
      failure: new Error('No accessible Jira or Confluence sites found for this account'),
    },
    {
      name: 'an error object instead of the site list',
      script: { sites: () => ({ code: 401, message: 'Unauthorized' }) },
      failure: new Error('No accessible Jira or Confluence sites found for this account'),
    },
  ])('$name fails the connect and stores nothing', async ({ script, failure }) => {
    const host = atlassianHost(script);
    const connecting = connector(host).connect();
    if (failure instanceof Error) await expect(connecting).rejects.toThrow(failure);
    else await expect(connecting).rejects.toBe(failure);
    expect(stored(host)).toEqual([]);
  });
});

describe('Jira fetchMentions', () => {
  it.each([
    { name: 'no stored entry', secret: null },
    { name: 'a stored record', secret: '{"accessToken":"at","expiresAt":"2024-05-01T09:00:00.000Z","cloudId":"c","siteName":"acme"}' },
  ])('with $name reads the entry, makes no request and returns nothing', async ({ secret }) => {
    const host = atlassianHost({ secret });
    expect(await connector(host).fetchMentions({ connectorId: 'jira', value: null })).toEqual([]);
    expect(host.calls).toEqual([
      { cmd: 'keychain_get', args: { service: 'stillvane-jira', account: 'oauth-token' } },
    ]);
  });

  it('fails on a stored entry that is not JSON, so the sync can log it', async () => {
    const host = atlassianHost({ secret: 'not json' });
    await expect(connector(host).fetchMentions({ connectorId: 'jira', value: null })).rejects.toThrow(SyntaxError);
  });
});

describe('Jira disconnect and normalize', () => {
  it('disconnect deletes the entry and nothing else', async () => {
    const host = atlassianHost();
    await connector(host).disconnect();
    expect(host.calls).toEqual([
      { cmd: 'keychain_delete', args: { service: 'stillvane-jira', account: 'oauth-token' } },
    ]);
  });

  it('normalizes a payload into a new mention for today, stamped now', () => {
    const mention = connector(atlassianHost()).normalize({
      connectorId: 'jira',
      payload: {
        id: '10001',
        author: 'Ann',
        title: 'PROJ-7 Release checklist',
        snippet: 'can you sign off?',
        url: 'https://acme.atlassian.net/browse/PROJ-7',
        createdAt: '2024-04-30T12:00:00.000Z',
      },
    });
    expect(mention).toEqual({
      id: 'jira-10001',
      connectorId: 'jira',
      source: 'jira',
      author: 'Ann',
      contextTitle: 'PROJ-7 Release checklist',
      snippet: 'can you sign off?',
      fullContext: 'can you sign off?',
      url: 'https://acme.atlassian.net/browse/PROJ-7',
      urgencyBucket: 'today',
      status: 'new',
      createdAt: '2024-04-30T12:00:00.000Z',
      updatedAt: '2024-05-01T08:00:00.000Z',
    });
  });
});
