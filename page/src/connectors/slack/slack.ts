// The Slack connector: a user token (no bot) that searches for messages mentioning the user,
// resolves the user ids in them to names, and replies in the message's thread.
import { settings } from '../../settings';
import { knownSource } from '../../sources';
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../../store/invokeHost';
import { runConnectSequence, type ConnectFlow, type ExchangeResult } from '../connect';
import { buildUrl, secureRandomBytes, type RandomBytes } from '../oauth';
import { field, nonEmptyText } from '../serviceReply';
import { sourceSetup } from '../serviceSetup';
import { deleteTokenRecord, readTokenRecord, tokenService } from '../tokenRecord';
import type { Connector, PkcePair, RawMention, SlackTokenRecord } from '../types';
import {
  findUserMentionIds,
  normalizeSlackPayload,
  payloadFromMatch,
  replyTargetFromPermalink,
  type SlackMatch,
  type SlackPayload,
} from './normalize';

export const SLACK_CONNECTOR_ID = 'slack';
export const SLACK_PORT = 17652;
export const SLACK_REDIRECT_URI = 'http://127.0.0.1:17652/callback';
export const SLACK_USER_SCOPES =
  'search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write';

export const SLACK_EXCHANGE_FAILED = 'Slack OAuth exchange failed';
export const SLACK_NOT_CONNECTED = 'Slack is not connected';
export const SLACK_NO_REPLY_TARGET = 'Could not tell which Slack channel to reply in';
export const SLACK_REPLY_FAILED = 'Failed to send Slack reply';

export type SlackSettings = {
  clientId: string;
  /** Where the authorize page is. */
  webOrigin: string;
  /** Where the Web API methods are, the token exchange included. */
  apiOrigin: string;
};

/** The page's own HTTP request, used for the token exchange only. */
export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

export type SlackDeps = {
  invokeHost?: InvokeHost;
  randomBytes?: RandomBytes;
  now?: () => Date;
  fetch?: Fetch;
  settings?: SlackSettings;
};

const builtSettings: SlackSettings = {
  // Read at each use: the host says which id is in effect only after the page has started.
  get clientId() {
    return sourceSetup(SLACK_CONNECTOR_ID).clientId;
  },
  webOrigin: settings.slackWebOrigin,
  apiOrigin: settings.slackApiOrigin,
};

// Called through a wrapper: the platform's fetch refuses to run as a method of another object.
const pageFetch: Fetch = (input, init) => fetch(input, init);

/** The service's `error` text, or the fallback when it gives none. */
const serviceError = (reply: unknown, fallback: string): Error =>
  new Error(nonEmptyText(field(reply, 'error')) ?? fallback);

/** The first non-empty of display name, real name and user name; else the id itself. */
export function slackUserName(user: unknown, id: string): string {
  return (
    nonEmptyText(field(field(user, 'profile'), 'display_name')) ??
    nonEmptyText(field(user, 'real_name')) ??
    nonEmptyText(field(user, 'name')) ??
    id
  );
}

export function createSlackConnector({
  invokeHost = defaultInvokeHost,
  randomBytes = secureRandomBytes,
  now = () => new Date(),
  fetch = pageFetch,
  settings: slack = builtSettings,
}: SlackDeps = {}): Connector<SlackPayload> {
  const service = tokenService(SLACK_CONNECTOR_ID);
  const apiUrl = (method: string) => new URL(`/api/${method}`, slack.apiOrigin).href;

  async function exchange(code: string, pkce: PkcePair | null): Promise<ExchangeResult> {
    // The page's own request, not the relay: PKCE stands in for a client secret, so nothing
    // secret is sent, and the page may reach this one origin directly.
    const body = new URLSearchParams();
    body.set('client_id', slack.clientId);
    body.set('redirect_uri', SLACK_REDIRECT_URI);
    body.set('code', code);
    body.set('code_verifier', pkce?.codeVerifier ?? '');
    const response = await fetch(apiUrl('oauth.v2.access'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
    });
    const reply: unknown = await response.json();
    const authedUser = field(reply, 'authed_user');
    const accessToken = nonEmptyText(field(authedUser, 'access_token'));
    if (field(reply, 'ok') !== true || accessToken === undefined) throw serviceError(reply, SLACK_EXCHANGE_FAILED);
    const team = field(reply, 'team');
    const userId = field(authedUser, 'id') as string;
    const record: SlackTokenRecord = { accessToken, userId, teamId: nonEmptyText(field(team, 'id')) };
    return {
      record,
      connectedAs: nonEmptyText(field(team, 'name')) ?? nonEmptyText(userId) ?? 'Slack',
    };
  }

  const flow: ConnectFlow = {
    connectorId: SLACK_CONNECTOR_ID,
    port: SLACK_PORT,
    provider: 'Slack',
    usePkce: true,
    buildAuthorizeUrl: (state, pkce) =>
      buildUrl(new URL('/oauth/v2/authorize', slack.webOrigin).href, {
        client_id: slack.clientId,
        user_scope: SLACK_USER_SCOPES,
        redirect_uri: SLACK_REDIRECT_URI,
        code_challenge: pkce?.codeChallenge ?? '',
        code_challenge_method: 'S256',
        state,
      }),
    exchange,
  };

  /**
   * Names for the ids, all looked up at once. The user's own id is "you"; an id whose lookup
   * fails or is refused is left out, so its mention keeps the id.
   */
  async function resolveSlackUsers(ids: readonly string[], record: SlackTokenRecord): Promise<Map<string, string>> {
    const names = new Map<string, string>();
    await Promise.all(
      ids.map(async id => {
        if (id === record.userId) {
          names.set(id, 'you');
          return;
        }
        try {
          // Ids are capital letters and digits, so they go into the query as they are.
          const reply = await invokeHost('http_get_json', {
            url: `${apiUrl('users.info')}?user=${id}`,
            bearerToken: record.accessToken,
          });
          const user = field(reply, 'user');
          if (field(reply, 'ok') === true && user !== undefined && user !== null) names.set(id, slackUserName(user, id));
        } catch (error) {
          console.error(`Failed to resolve Slack user ${id}:`, error);
        }
      }),
    );
    return names;
  }

  return {
    id: SLACK_CONNECTOR_ID,
    name: knownSource(SLACK_CONNECTOR_ID).name,
    connect: () => runConnectSequence(flow, { invokeHost, randomBytes }),
    disconnect: () => deleteTokenRecord(service, invokeHost),

    async fetchMentions(): Promise<RawMention<SlackPayload>[]> {
      const record = await readTokenRecord<SlackTokenRecord>(service, invokeHost);
      if (record === null) return [];
      const reply = await invokeHost('http_get_json', {
        url: buildUrl(apiUrl('search.messages'), { query: `<@${record.userId}>`, sort: 'timestamp', count: '20' }),
        bearerToken: record.accessToken,
      });
      const messages = field(reply, 'messages');
      if (field(reply, 'ok') !== true || messages === undefined || messages === null) {
        // A token Slack no longer accepts lands here on every sync: logged, not thrown.
        console.error('Slack search.messages failed:', nonEmptyText(field(reply, 'error')) ?? 'unknown error');
        return [];
      }
      const matches = field(messages, 'matches');
      if (!Array.isArray(matches)) throw new Error('Slack search reply has no matches');
      const texts = (matches as SlackMatch[]).map(match => {
        if (typeof match?.text !== 'string') throw new Error('Slack search match has no text');
        return match.text;
      });
      const names = await resolveSlackUsers(findUserMentionIds(texts), record);
      return (matches as SlackMatch[]).map(match => ({
        connectorId: SLACK_CONNECTOR_ID,
        payload: payloadFromMatch(match, names),
      }));
    },

    normalize: ({ payload }) => normalizeSlackPayload(payload, now()),

    async sendReply(mention, text) {
      const record = await readTokenRecord<SlackTokenRecord>(service, invokeHost);
      if (record === null) throw new Error(SLACK_NOT_CONNECTED);
      const target = replyTargetFromPermalink(mention.url);
      if (target === null) throw new Error(SLACK_NO_REPLY_TARGET);
      // Always into a thread: the mention's own, or a new one under the mentioning message.
      const reply = await invokeHost('http_post_json', {
        url: apiUrl('chat.postMessage'),
        bearerToken: record.accessToken,
        body: { channel: target.channel, text, thread_ts: mention.threadId ?? target.ts },
      });
      if (field(reply, 'ok') !== true) throw serviceError(reply, SLACK_REPLY_FAILED);
    },
  };
}

export const slackConnector = createSlackConnector();
