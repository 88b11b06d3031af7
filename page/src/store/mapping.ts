// Rows to records and back. Values are copied as they are: the table's constraints, not the
// page, decide what may be stored.
import type { Row } from './db';
import type { SqlValue } from './invokeHost';
import {
  defaultPreferences,
  type Connection,
  type Mention,
  type MentionStatus,
  type Preferences,
  type UrgencyBucket,
} from './types';

/** The mention columns in the order every statement lists them. */
export const MENTION_COLUMNS = [
  'id',
  'connector_id',
  'source',
  'author',
  'context_title',
  'snippet',
  'full_context',
  'url',
  'due_date',
  'urgency_bucket',
  'draft_reply',
  'thread_id',
  'parent_id',
  'status',
  'created_at',
  'updated_at',
  'snoozed_until',
] as const;

const text = (value: SqlValue | undefined) => value as string;

export function rowToMention(row: Row): Mention {
  const mention: Mention = {
    id: text(row.id),
    connectorId: text(row.connector_id),
    source: text(row.source),
    author: text(row.author),
    contextTitle: text(row.context_title),
    snippet: text(row.snippet),
    fullContext: text(row.full_context),
    url: text(row.url),
    urgencyBucket: row.urgency_bucket as UrgencyBucket,
    status: row.status as MentionStatus,
    createdAt: text(row.created_at),
    updatedAt: text(row.updated_at),
  };
  // NULL leaves the field out altogether, so it reads back as absent rather than as null. Written
  // out field by field: this runs for every row of the list on every re-read.
  const { due_date, draft_reply, thread_id, parent_id, snoozed_until } = row;
  if (due_date !== null && due_date !== undefined) mention.dueDate = text(due_date);
  if (draft_reply !== null && draft_reply !== undefined) mention.draftReply = text(draft_reply);
  if (thread_id !== null && thread_id !== undefined) mention.threadId = text(thread_id);
  if (parent_id !== null && parent_id !== undefined) mention.parentId = text(parent_id);
  if (snoozed_until !== null && snoozed_until !== undefined) mention.snoozedUntil = text(snoozed_until);
  return mention;
}

/**
 * The mentions of a select's answer. Asked for as a table (`shape: 'arrays'`), the answer is the
 * column names, then each row as its values in column order: each record is built straight from
 * its row, with no object per row in between. An answer of objects is read with rowToMention.
 * As with objects, a name that comes twice takes the later column's value, and a column that is
 * missing leaves its field undefined.
 */
export function answerToMentions(answer: readonly (Row | readonly SqlValue[])[]): Mention[] {
  if (answer.length === 0) return [];
  if (!Array.isArray(answer[0])) return (answer as Row[]).map(rowToMention);
  const names = answer[0] as readonly string[];
  const at = (column: string) => names.lastIndexOf(column);
  const [id, connectorId, source, author, contextTitle, snippet, fullContext, url, urgencyBucket] = [
    'id', 'connector_id', 'source', 'author', 'context_title', 'snippet', 'full_context', 'url', 'urgency_bucket',
  ].map(at);
  const [status, createdAt, updatedAt, dueDate, draftReply, threadId, parentId, snoozedUntil] = [
    'status', 'created_at', 'updated_at', 'due_date', 'draft_reply', 'thread_id', 'parent_id', 'snoozed_until',
  ].map(at);
  const mentions = new Array<Mention>(answer.length - 1);
  for (let r = 1; r < answer.length; r++) {
    const row = answer[r] as readonly SqlValue[];
    const mention: Mention = {
      id: text(row[id]),
      connectorId: text(row[connectorId]),
      source: text(row[source]),
      author: text(row[author]),
      contextTitle: text(row[contextTitle]),
      snippet: text(row[snippet]),
      fullContext: text(row[fullContext]),
      url: text(row[url]),
      urgencyBucket: row[urgencyBucket] as UrgencyBucket,
      status: row[status] as MentionStatus,
      createdAt: text(row[createdAt]),
      updatedAt: text(row[updatedAt]),
    };
    const due = row[dueDate], draft = row[draftReply], thread = row[threadId];
    const parent = row[parentId], wake = row[snoozedUntil];
    if (due !== null && due !== undefined) mention.dueDate = text(due);
    if (draft !== null && draft !== undefined) mention.draftReply = text(draft);
    if (thread !== null && thread !== undefined) mention.threadId = text(thread);
    if (parent !== null && parent !== undefined) mention.parentId = text(parent);
    if (wake !== null && wake !== undefined) mention.snoozedUntil = text(wake);
    mentions[r - 1] = mention;
  }
  return mentions;
}

/**
 * The values for MENTION_COLUMNS, in order. A missing field becomes NULL, so a mention that lacks
 * a required field is refused by the table rather than stored as an "undefined" text.
 */
export function mentionToValues(mention: Mention): SqlValue[] {
  const value = (v: string | undefined): SqlValue => v ?? null;
  return [
    value(mention.id),
    value(mention.connectorId),
    value(mention.source),
    value(mention.author),
    value(mention.contextTitle),
    value(mention.snippet),
    value(mention.fullContext),
    value(mention.url),
    value(mention.dueDate),
    value(mention.urgencyBucket),
    value(mention.draftReply),
    value(mention.threadId),
    value(mention.parentId),
    value(mention.status),
    value(mention.createdAt),
    value(mention.updatedAt),
    value(mention.snoozedUntil),
  ];
}

export function rowToConnection(row: Row): Connection {
  return {
    connectorId: text(row.connector_id),
    provider: text(row.provider),
    connectedAs: text(row.connected_as),
    status: row.status as Connection['status'],
    connectedAt: text(row.connected_at),
  };
}

export function connectionToValues(connection: Connection): SqlValue[] {
  return [
    connection.connectorId ?? null,
    connection.provider ?? null,
    connection.connectedAs ?? null,
    connection.status ?? null,
    connection.connectedAt ?? null,
  ];
}

/** Builds the record from `key`/`value` rows; unknown keys are ignored, missing ones defaulted. */
export function rowsToPreferences(rows: readonly Row[]): Preferences {
  const stored = new Map<string, string>();
  for (const row of rows) stored.set(text(row.key), text(row.value));
  const pick = (key: string, fallback: string | null) =>
    stored.has(key) ? (stored.get(key) as string) : fallback;

  return {
    userName: pick('userName', defaultPreferences.userName),
    digestCadence: pick('digestCadence', defaultPreferences.digestCadence) as Preferences['digestCadence'],
    quietHoursEnabled: stored.has('quietHoursEnabled')
      ? stored.get('quietHoursEnabled') === 'true'
      : defaultPreferences.quietHoursEnabled,
    quietHoursStart: pick('quietHoursStart', defaultPreferences.quietHoursStart) as string,
    quietHoursEnd: pick('quietHoursEnd', defaultPreferences.quietHoursEnd) as string,
    lastDigestSentAt: pick('lastDigestSentAt', defaultPreferences.lastDigestSentAt),
  };
}
