// The Outlook connector: unread inbox mail through Microsoft Graph, with an access token that is
// refreshed shortly before it runs out, and replies to a mail.
import { settings } from '../../settings';
import { knownSource } from '../../sources';
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../../store/invokeHost';
import { runConnectSequence, type ConnectFlow, type ExchangeResult } from '../connect';
import { buildUrl, decodeJwtPayload, secureRandomBytes, type RandomBytes } from '../oauth';
import { expiresAtOf, field, nonEmptyText, tokenReplyError } from '../serviceReply';
import { sourceSetup } from '../serviceSetup';
import { deleteTokenRecord, readTokenRecord, saveTokenRecord, tokenService } from '../tokenRecord';
import type { Connector, OutlookTokenRecord, PkcePair, RawMention } from '../types';
import {
  messageIdOf,
  normalizeOutlookPayload,
  payloadFromMessage,
  type GraphMessage,
  type OutlookPayload,
} from './normalize';

export const OUTLOOK_CONNECTOR_ID = 'outlook';
export const OUTLOOK_PORT = 17653;
export const OUTLOOK_REDIRECT_URI = 'http://localhost:17653/callback';
/**
 * The Graph scopes name Graph's production resource whatever origin the page is built against:
 * they identify what the token is for, they are not addresses.
 */
export const OUTLOOK_SCOPES = [
  'openid',
  'profile',
  'offline_access',
  'https://graph.microsoft.com/Mail.Read',
  'https://graph.microsoft.com/Mail.Send',
  'https://graph.microsoft.com/User.Read',
].join(' ');
/**
 * Graph refuses to sort by a property its filter does not name ("InefficientFilter"), so the
 * filter names `receivedDateTime` with a bound every message meets: the same mails, newest first.
 */
export const UNREAD_FILTER = 'receivedDateTime ge 1900-01-01T00:00:00Z and isRead eq false';
export const MESSAGE_FIELDS = 'id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId';
/** A token with this much time or less left is refreshed before use. */
export const REFRESH_MARGIN_MS = 60_000;

export const OUTLOOK_EXCHANGE_FAILED = 'Microsoft OAuth exchange failed';
export const OUTLOOK_REFRESH_FAILED = 'Failed to refresh the Outlook connection';
export const OUTLOOK_NOT_CONNECTED = 'Outlook is not connected';
export const OUTLOOK_REPLY_FAILED = 'Failed to send Outlook reply';

export type OutlookSettings = {
  clientId: string;
  /** The identity platform's origin. */
  loginOrigin: string;
  graphOrigin: string;
};

export type OutlookDeps = {
  invokeHost?: InvokeHost;
  randomBytes?: RandomBytes;
  now?: () => Date;
  settings?: OutlookSettings;
};

const builtSettings: OutlookSettings = {
  // Read at each use: the host says which id is in effect only after the page has started.
  get clientId() {
    return sourceSetup(OUTLOOK_CONNECTOR_ID).clientId;
  },
  loginOrigin: settings.msLoginOrigin,
  graphOrigin: settings.graphOrigin,
};

/**
 * The account's name from an id token: `preferred_username`, else `name`, else "Outlook". The
 * token is only read for display, never trusted for access. A malformed token fails.
 */
export function accountNameFromIdToken(idToken: unknown): string {
  const token = nonEmptyText(idToken);
  if (token === undefined) return 'Outlook';
  const claims = decodeJwtPayload(token);
  return nonEmptyText(field(claims, 'preferred_username')) ?? nonEmptyText(field(claims, 'name')) ?? 'Outlook';
}

export type OutlookConnector = Connector<OutlookPayload> & {
  /** The record itself while it has more than a minute left (or cannot be refreshed), else a refreshed one. */
  ensureFreshToken(record: OutlookTokenRecord): Promise<OutlookTokenRecord>;
};

export function createOutlookConnector({
  invokeHost = defaultInvokeHost,
  randomBytes = secureRandomBytes,
  now = () => new Date(),
  settings: outlook = builtSettings,
}: OutlookDeps = {}): OutlookConnector {
  const service = tokenService(OUTLOOK_CONNECTOR_ID);
  const tokenEndpoint = new URL('/common/oauth2/v2.0/token', outlook.loginOrigin).href;
  const graphUrl = (path: string) => new URL(path, outlook.graphOrigin).href;

  async function exchange(code: string, pkce: PkcePair | null): Promise<ExchangeResult> {
    const reply = await invokeHost('http_post_form', {
      url: tokenEndpoint,
      bearerToken: null,
      form: {
        client_id: outlook.clientId,
        scope: OUTLOOK_SCOPES,
        code,
        redirect_uri: OUTLOOK_REDIRECT_URI,
        grant_type: 'authorization_code',
        code_verifier: pkce?.codeVerifier ?? '',
      },
    });
    const accessToken = nonEmptyText(field(reply, 'access_token'));
    if (accessToken === undefined) throw tokenReplyError(reply, OUTLOOK_EXCHANGE_FAILED);
    const record: OutlookTokenRecord = {
      accessToken,
      refreshToken: nonEmptyText(field(reply, 'refresh_token')),
      expiresAt: expiresAtOf(reply, now()),
      accountEmail: accountNameFromIdToken(field(reply, 'id_token')),
    };
    return { record, connectedAs: record.accountEmail };
  }

  const flow: ConnectFlow = {
    connectorId: OUTLOOK_CONNECTOR_ID,
    port: OUTLOOK_PORT,
    provider: 'Microsoft',
    usePkce: true,
    buildAuthorizeUrl: (state, pkce) =>
      buildUrl(new URL('/common/oauth2/v2.0/authorize', outlook.loginOrigin).href, {
        client_id: outlook.clientId,
        response_type: 'code',
        redirect_uri: OUTLOOK_REDIRECT_URI,
        response_mode: 'query',
        scope: OUTLOOK_SCOPES,
        state,
        code_challenge: pkce?.codeChallenge ?? '',
        code_challenge_method: 'S256',
      }),
    exchange,
  };

  /** Trades the stored refresh token for a new record, stored before it is returned. */
  async function refreshOutlookToken(record: OutlookTokenRecord & { refreshToken: string }): Promise<OutlookTokenRecord> {
    const reply = await invokeHost('http_post_form', {
      url: tokenEndpoint,
      bearerToken: null,
      form: {
        client_id: outlook.clientId,
        scope: OUTLOOK_SCOPES,
        refresh_token: record.refreshToken,
        grant_type: 'refresh_token',
      },
    });
    const accessToken = nonEmptyText(field(reply, 'access_token'));
    // On any failure the stored record stays as it was, so the next use tries again.
    if (accessToken === undefined) throw tokenReplyError(reply, OUTLOOK_REFRESH_FAILED);
    const refreshed: OutlookTokenRecord = {
      accessToken,
      // The service may keep the refresh token as it is and send none back.
      refreshToken: nonEmptyText(field(reply, 'refresh_token')) ?? record.refreshToken,
      expiresAt: expiresAtOf(reply, now()),
      accountEmail: accountNameFromIdToken(field(reply, 'id_token')),
    };
    await saveTokenRecord(service, refreshed, invokeHost);
    return refreshed;
  }

  async function ensureFreshToken(record: OutlookTokenRecord): Promise<OutlookTokenRecord> {
    const { refreshToken } = record;
    if (refreshToken === undefined || refreshToken === '') return record;
    // An expiry that cannot be read gives NaN, which counts as running out.
    const remaining = Date.parse(record.expiresAt) - now().getTime();
    if (remaining > REFRESH_MARGIN_MS) return record;
    return refreshOutlookToken({ ...record, refreshToken });
  }

  return {
    id: OUTLOOK_CONNECTOR_ID,
    name: knownSource(OUTLOOK_CONNECTOR_ID).name,
    connect: () => runConnectSequence(flow, { invokeHost, randomBytes }),
    disconnect: () => deleteTokenRecord(service, invokeHost),
    ensureFreshToken,

    async fetchMentions(): Promise<RawMention<OutlookPayload>[]> {
      const stored = await readTokenRecord<OutlookTokenRecord>(service, invokeHost);
      if (stored === null) return [];
      const record = await ensureFreshToken(stored);
      const reply = await invokeHost('http_get_json', {
        url: buildUrl(graphUrl('/v1.0/me/mailFolders/inbox/messages'), {
          $filter: UNREAD_FILTER,
          $orderby: 'receivedDateTime desc',
          $top: '20',
          $select: MESSAGE_FIELDS,
        }),
        bearerToken: record.accessToken,
      });
      const messages = field(reply, 'value');
      if (!Array.isArray(messages)) {
        console.error(
          'Microsoft Graph mail fetch failed:',
          nonEmptyText(field(field(reply, 'error'), 'message')) ?? 'unknown error',
        );
        return [];
      }
      return (messages as GraphMessage[]).map(message => ({
        connectorId: OUTLOOK_CONNECTOR_ID,
        payload: payloadFromMessage(message ?? {}),
      }));
    },

    normalize: ({ payload }) => normalizeOutlookPayload(payload, now()),

    async sendReply(mention, text) {
      const stored = await readTokenRecord<OutlookTokenRecord>(service, invokeHost);
      if (stored === null) throw new Error(OUTLOOK_NOT_CONNECTED);
      const record = await ensureFreshToken(stored);
      const answer = await invokeHost('http_post_json', {
        url: graphUrl(`/v1.0/me/messages/${encodeURIComponent(messageIdOf(mention.id))}/reply`),
        bearerToken: record.accessToken,
        body: { comment: text },
      });
      // Graph answers a sent reply with an empty 202, which arrives as null.
      const error = field(answer, 'error');
      if (error !== undefined && error !== null) {
        throw new Error(nonEmptyText(field(error, 'message')) ?? OUTLOOK_REPLY_FAILED);
      }
    },
  };
}

export const outlookConnector = createOutlookConnector();
