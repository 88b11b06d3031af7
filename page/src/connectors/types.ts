// The shape every source adapter has, and the records that pass between adapters and the rest of the page.
import type { Mention } from '../store/types';

/** The argument of a fetch. `value` is always null today: every sync reads the source's current items. */
export type SyncCursor = { connectorId: string; value: string | null };

/** One source item as fetched; only the connector that produced it reads `payload`. */
export type RawMention<P = unknown> = { connectorId: string; payload: P };

/** What a successful connect reports: the account the source says it is connected as. */
export type ConnectResult = { connectorId: string; connectedAs: string };

/** A PKCE verifier and its S256 challenge, both unpadded base64url texts of 43 characters. */
export type PkcePair = { codeVerifier: string; codeChallenge: string };

export type SlackTokenRecord = { accessToken: string; userId: string; teamId?: string };

export type OutlookTokenRecord = {
  accessToken: string;
  refreshToken?: string;
  expiresAt: string;
  accountEmail: string;
};

export type JiraTokenRecord = {
  accessToken: string;
  refreshToken?: string;
  expiresAt: string;
  cloudId: string;
  siteName: string;
};

/**
 * What a connector keeps in the credential store. It is written as compact JSON in the record's
 * own field order, so connectors build it with the fields in the order of their type above.
 */
export type TokenRecord = SlackTokenRecord | OutlookTokenRecord | JiraTokenRecord;

/**
 * One source adapter. Operations are declared as methods so that a connector typed with its own
 * payload can sit in the registry next to the others.
 */
export interface Connector<P = unknown> {
  readonly id: string;
  /** The source's name, from the table of sources. */
  readonly name: string;
  /** Runs the OAuth authorization in the system browser and stores the token record. */
  connect(): Promise<ConnectResult>;
  /** Deletes the token record; nothing is revoked at the source and no mention is removed. */
  disconnect(): Promise<void>;
  /** The source's current items; an empty list when the connector holds no token record. */
  fetchMentions(cursor: SyncCursor): Promise<RawMention<P>[]>;
  /** Pure mapping of one item; stamps `updatedAt` with the current time. */
  normalize(raw: RawMention<P>): Mention;
  /** Posts `text` as a reply to the source item behind the mention. */
  sendReply?(mention: Mention, text: string): Promise<void>;
}
