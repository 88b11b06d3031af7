// The Jira and Confluence connector: connects the user's Atlassian cloud site. It brings in no items
// yet, so its fetch is empty; `normalize` is defined for the payload all the same.
import { settings } from '../../settings';
import { knownSource } from '../../sources';
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../../store/invokeHost';
import type { Mention } from '../../store/types';
import { runConnectSequence, type ConnectFlow, type ExchangeResult } from '../connect';
import { buildUrl, secureRandomBytes, type RandomBytes } from '../oauth';
import { expiresAtOf, field, nonEmptyText, tokenReplyError } from '../serviceReply';
import { sourceSetup } from '../serviceSetup';
import { deleteTokenRecord, readTokenRecord, tokenService } from '../tokenRecord';
import type { Connector, JiraTokenRecord, RawMention } from '../types';

export const JIRA_CONNECTOR_ID = 'jira';
export const JIRA_PORT = 17654;
export const JIRA_REDIRECT_URI = 'http://localhost:17654/callback';
export const JIRA_SCOPE =
  'offline_access read:jira-work read:jira-user read:confluence-content.summary read:confluence-user';
/**
 * The API the token is issued for. It names the gateway's production host whatever origin the
 * page is built against: it is an identifier, not an address.
 */
export const ATLASSIAN_AUDIENCE = 'api.atlassian.com';

export const JIRA_EXCHANGE_FAILED = 'Jira OAuth exchange failed';
export const NO_ACCESSIBLE_SITES = 'No accessible Jira or Confluence sites found for this account';

/** What a Jira and Confluence item carries. */
export type JiraPayload = {
  id: string;
  author: string;
  title: string;
  snippet: string;
  url: string;
  createdAt: string;
};

export type JiraSettings = {
  clientId: string;
  /** The relay's origin, without a path. */
  relayUrl: string;
  authOrigin: string;
  apiOrigin: string;
};

export type JiraDeps = {
  invokeHost?: InvokeHost;
  randomBytes?: RandomBytes;
  now?: () => Date;
  settings?: JiraSettings;
};

const builtSettings: JiraSettings = {
  // Read at each use: the host says which id and relay are in effect only after the page has started.
  get clientId() {
    return sourceSetup(JIRA_CONNECTOR_ID).clientId;
  },
  get relayUrl() {
    return sourceSetup(JIRA_CONNECTOR_ID).relayUrl;
  },
  authOrigin: settings.atlassianAuthOrigin,
  apiOrigin: settings.atlassianApiOrigin,
};

/** The site's name, else its address, else "Jira", so a connection is never shown nameless. */
export function siteNameOf(site: unknown): string {
  return nonEmptyText(field(site, 'name')) ?? nonEmptyText(field(site, 'url')) ?? 'Jira';
}

export function createJiraConnector({
  invokeHost = defaultInvokeHost,
  randomBytes = secureRandomBytes,
  now = () => new Date(),
  settings: jira = builtSettings,
}: JiraDeps = {}): Connector<JiraPayload> {
  const service = tokenService(JIRA_CONNECTOR_ID);

  async function exchange(code: string): Promise<ExchangeResult> {
    // The relay holds the app's secret; it gets the code and nothing that identifies or
    // authenticates the user to it.
    const reply = await invokeHost('http_post_json', {
      url: `${jira.relayUrl.replace(/\/+$/, '')}/jira/token`,
      bearerToken: null,
      body: { grant_type: 'authorization_code', code, redirect_uri: JIRA_REDIRECT_URI },
    });
    const accessToken = nonEmptyText(field(reply, 'access_token'));
    if (accessToken === undefined) throw tokenReplyError(reply, JIRA_EXCHANGE_FAILED);
    // The expiry counts from the relay's answer, not from the sites lookup after it.
    const expiresAt = expiresAtOf(reply, now());

    const sites = await invokeHost('http_get_json', {
      url: new URL('/oauth/token/accessible-resources', jira.apiOrigin).href,
      bearerToken: accessToken,
    });
    // An error object instead of a list counts as no site at all.
    const site: unknown = Array.isArray(sites) ? sites[0] : undefined;
    if (site === undefined || site === null) throw new Error(NO_ACCESSIBLE_SITES);

    const siteName = siteNameOf(site);
    const record: JiraTokenRecord = {
      accessToken,
      refreshToken: nonEmptyText(field(reply, 'refresh_token')),
      expiresAt,
      cloudId: field(site, 'id') as string,
      siteName,
    };
    return { record, connectedAs: siteName };
  }

  const flow: ConnectFlow = {
    connectorId: JIRA_CONNECTOR_ID,
    port: JIRA_PORT,
    provider: 'Atlassian',
    usePkce: false,
    buildAuthorizeUrl: state =>
      buildUrl(new URL('/authorize', jira.authOrigin).href, {
        audience: ATLASSIAN_AUDIENCE,
        client_id: jira.clientId,
        scope: JIRA_SCOPE,
        redirect_uri: JIRA_REDIRECT_URI,
        state,
        response_type: 'code',
        prompt: 'consent',
      }),
    exchange,
  };

  return {
    id: JIRA_CONNECTOR_ID,
    name: knownSource(JIRA_CONNECTOR_ID).name,
    connect: () => runConnectSequence(flow, { invokeHost, randomBytes }),
    disconnect: () => deleteTokenRecord(service, invokeHost),
    async fetchMentions() {
      // Nothing is fetched, but the entry is still read: a broken one should show up in the
      // sync's log as it would for any other source.
      await readTokenRecord<JiraTokenRecord>(service, invokeHost);
      return [];
    },
    normalize({ payload }: RawMention<JiraPayload>): Mention {
      return {
        id: `jira-${payload.id}`,
        connectorId: JIRA_CONNECTOR_ID,
        source: JIRA_CONNECTOR_ID,
        author: payload.author,
        contextTitle: payload.title,
        snippet: payload.snippet,
        fullContext: payload.snippet,
        url: payload.url,
        urgencyBucket: 'today',
        status: 'new',
        createdAt: payload.createdAt,
        updatedAt: now().toISOString(),
      };
    },
  };
}

export const jiraConnector = createJiraConnector();
