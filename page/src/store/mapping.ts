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

/**
 * A mention from one row's values: `at[i]` is where the row holds MENTION_COLUMNS[i]. NULL leaves
 * an optional field out altogether, so it reads back as absent rather than as null.
 */
function mentionFrom(row: readonly SqlValue[], at: readonly number[]): Mention {
  const [id, connectorId, source, author, contextTitle, snippet, fullContext, url, dueDate, urgencyBucket,
    draftReply, threadId, parentId, status, createdAt, updatedAt, snoozedUntil] = at;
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
  return mention;
}

const IN_COLUMN_ORDER = MENTION_COLUMNS.map((_, i) => i);

export function rowToMention(row: Row): Mention {
  return mentionFrom(MENTION_COLUMNS.map(column => row[column]), IN_COLUMN_ORDER);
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
  const at = MENTION_COLUMNS.map(column => names.lastIndexOf(column));
  const mentions = new Array<Mention>(answer.length - 1);
  for (let r = 1; r < answer.length; r++) mentions[r - 1] = mentionFrom(answer[r] as readonly SqlValue[], at);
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
