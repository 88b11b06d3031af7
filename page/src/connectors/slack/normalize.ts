// Slack's pure mappings: a search match to a payload, a payload to a Mention, and the texts and
// links in between. No I/O here; the clock arrives as an argument.
import type { Mention } from '../../store/types';
import { isText, nonEmptyText } from '../serviceReply';

/** What one Slack search match becomes in a RawMention. */
export type SlackPayload = {
  ts: string;
  channelName: string;
  userName: string;
  /** The text with user mentions rewritten to names. */
  text: string;
  permalink: string;
  threadTs?: string;
};

/** The fields of a `search.messages` match that are read. The service's JSON is not trusted to have them. */
export type SlackMatch = {
  ts?: unknown;
  channel?: { id?: unknown; name?: unknown } | null;
  username?: unknown;
  user?: unknown;
  text?: unknown;
  permalink?: unknown;
  thread_ts?: unknown;
};

/** Where a reply to a message goes: its channel, and the ts of the message it answers. */
export type ReplyTarget = { channel: string; ts: string };


const USER_MENTION = /<@([A-Z0-9]+)>/g;

/** Every user id mentioned in the texts, each once, in order of first appearance. */
export function findUserMentionIds(texts: readonly string[]): string[] {
  const ids = new Set<string>();
  for (const text of texts) for (const [, id] of text.matchAll(USER_MENTION)) ids.add(id);
  return [...ids];
}

/** Replaces each <@ID> with "@" and the id's name, or "@" and the id when it has none. */
export function rewriteUserMentions(text: string, names: ReadonlyMap<string, string>): string {
  return text.replace(USER_MENTION, (_, id: string) => `@${names.get(id) ?? id}`);
}

/**
 * The parent message's ts of a threaded reply, from its permalink
 * (`…/p<ts>?thread_ts=<parent ts>&cid=<channel>`). Search matches do not carry `thread_ts`
 * themselves, so without this a reply would be answered under itself and never grouped with its thread.
 */
export function threadTsFromPermalink(permalink: string): string | undefined {
  try {
    return nonEmptyText(new URL(permalink).searchParams.get('thread_ts'));
  } catch {
    return undefined;
  }
}

/** A search match as a payload; `names` holds the resolved user names. */
export function payloadFromMatch(match: SlackMatch, names: ReadonlyMap<string, string>): SlackPayload {
  if (!isText(match.text)) throw new Error('Slack search match has no text');
  const channelName = nonEmptyText(match.channel?.name);
  const channelId = match.channel?.id;
  const permalink = match.permalink;
  const threadTs = isText(match.thread_ts)
    ? match.thread_ts
    : isText(permalink)
      ? threadTsFromPermalink(permalink)
      : undefined;
  return {
    ts: match.ts as string,
    channelName: channelName !== undefined ? `#${channelName}` : isText(channelId) ? channelId : 'Slack',
    // An empty username is kept as it is: only a missing one falls back.
    userName: isText(match.username) ? match.username : isText(match.user) ? match.user : 'Slack user',
    text: rewriteUserMentions(match.text, names),
    // Passed on as sent; a match without a link gives a mention the store refuses.
    permalink: permalink as string,
    ...(threadTs === undefined ? {} : { threadTs }),
  };
}

/** Slack `ts` ("1714554000.123456") as an ISO text; digits beyond the millisecond are dropped, not rounded. */
export function slackTsToIso(ts: string): string {
  // Read as digits rather than a float, which would put some timestamps a millisecond early.
  const match = /^(\d+)(?:\.(\d*))?$/.exec(ts);
  if (!match) throw new Error(`Slack message has an invalid ts: ${ts}`);
  const millis = Number(match[1]) * 1000 + Number((match[2] ?? '').padEnd(3, '0').slice(0, 3));
  const date = new Date(millis);
  if (Number.isNaN(date.getTime())) throw new Error(`Slack message has an invalid ts: ${ts}`);
  return date.toISOString();
}

export function normalizeSlackPayload(payload: SlackPayload, now: Date): Mention {
  return {
    id: `slack-${payload.ts}`,
    connectorId: 'slack',
    source: 'slack',
    author: payload.userName,
    contextTitle: payload.channelName,
    snippet: payload.text,
    fullContext: payload.text,
    url: payload.permalink,
    urgencyBucket: 'today',
    ...(payload.threadTs === undefined ? {} : { threadId: payload.threadTs }),
    status: 'new',
    createdAt: slackTsToIso(payload.ts),
    updatedAt: now.toISOString(),
  };
}

const PERMALINK_TARGET = /\/archives\/([A-Z0-9]+)\/p(\d+)/;

/** The channel and message ts in a permalink (`/archives/C024BE91L/p1714554000123456`), or null. */
export function replyTargetFromPermalink(permalink: string): ReplyTarget | null {
  const match = PERMALINK_TARGET.exec(permalink);
  if (!match) return null;
  const digits = match[2];
  return { channel: match[1], ts: `${digits.slice(0, -6)}.${digits.slice(-6)}` };
}
