// Outlook's pure mappings: a Graph message to a payload, and a payload to a Mention.
import type { Mention } from '../../store/types';
import { isText, nonEmptyText } from '../serviceReply';

/** What one unread inbox message becomes in a RawMention. */
export type OutlookPayload = {
  id: string;
  subject: string;
  from: string;
  preview: string;
  webLink: string;
  /** Graph's own `receivedDateTime` text, kept as it is. */
  receivedAt: string;
  threadId?: string;
};

/** The fields of a Graph message that are read; the service's JSON is not trusted to have them. */
export type GraphMessage = {
  id?: unknown;
  subject?: unknown;
  from?: { emailAddress?: { name?: unknown; address?: unknown } | null } | null;
  bodyPreview?: unknown;
  webLink?: unknown;
  receivedDateTime?: unknown;
  conversationId?: unknown;
};


export function payloadFromMessage(message: GraphMessage): OutlookPayload {
  const sender = message.from?.emailAddress;
  const threadId = message.conversationId;
  return {
    id: message.id as string,
    subject: nonEmptyText(message.subject) ?? '(no subject)',
    from: nonEmptyText(sender?.name) ?? nonEmptyText(sender?.address) ?? 'Unknown sender',
    preview: isText(message.bodyPreview) ? message.bodyPreview : '',
    webLink: isText(message.webLink) ? message.webLink : '',
    // Passed on as sent; a message without it gives a mention the store refuses.
    receivedAt: message.receivedDateTime as string,
    ...(isText(threadId) ? { threadId } : {}),
  };
}

export function normalizeOutlookPayload(payload: OutlookPayload, now: Date): Mention {
  return {
    id: `outlook-${payload.id}`,
    connectorId: 'outlook',
    source: 'outlook',
    author: payload.from,
    contextTitle: payload.subject,
    snippet: payload.preview,
    fullContext: payload.preview,
    url: payload.webLink,
    urgencyBucket: 'today',
    ...(payload.threadId === undefined ? {} : { threadId: payload.threadId }),
    status: 'new',
    createdAt: payload.receivedAt,
    updatedAt: now.toISOString(),
  };
}

/** The Graph message id behind a mention: its id without the "outlook-" prefix. */
export function messageIdOf(mentionId: string): string {
  return mentionId.startsWith('outlook-') ? mentionId.slice('outlook-'.length) : mentionId;
}
