// Statements on the mentions table.
import type { Database } from './db';
import { MENTION_COLUMNS, mentionToValues, rowToMention } from './mapping';
import type { Mention, MentionStatus } from './types';

// The views show the mentions still waiting for the user. Done, snoozed and drafted ones stay
// stored but are never read back here: an index on status and time hands over just the waiting
// ones in order, so the read costs what the list holds, not what the table has kept over the years.
export const LIST_MENTIONS_SQL = "SELECT * FROM mentions WHERE status = 'new' ORDER BY created_at DESC";
export const LIST_NEW_MENTION_IDS_SQL = "SELECT id FROM mentions WHERE status = 'new'";

// A re-fetched mention takes the source's new values, but the user's own decisions on it — its
// status and any draft reply — stay: a snoozed or dismissed mention must not come back as new at
// every sync.
const KEPT_ON_UPDATE = new Set<string>(['id', 'status', 'draft_reply']);

export const UPSERT_MENTION_SQL =
  `INSERT INTO mentions (${MENTION_COLUMNS.join(', ')}) ` +
  `VALUES (${MENTION_COLUMNS.map(() => '?').join(', ')}) ` +
  `ON CONFLICT(id) DO UPDATE SET ` +
  MENTION_COLUMNS.filter(column => !KEPT_ON_UPDATE.has(column))
    .map(column => `${column} = excluded.${column}`)
    .join(', ');

export const UPDATE_MENTION_STATUS_SQL = 'UPDATE mentions SET status = ?, updated_at = ? WHERE id = ?';

/** The mentions waiting for the user (status new), newest `created_at` first. */
export async function listMentions(db: Database): Promise<Mention[]> {
  const rows = await db.select(LIST_MENTIONS_SQL, []);
  return rows.map(rowToMention);
}

/** The ids of the mentions whose status is new, read from the index alone. */
export async function listNewMentionIds(db: Database): Promise<Set<string>> {
  const rows = await db.select(LIST_NEW_MENTION_IDS_SQL, []);
  return new Set(rows.map(row => row.id as string));
}

export async function upsertMention(db: Database, mention: Mention): Promise<void> {
  await db.execute(UPSERT_MENTION_SQL, mentionToValues(mention));
}

/**
 * Writes the mentions in order in one call. When the store refuses one, those before it stay
 * written, none after it is written, and it fails with the store's text, as `upsertMention` of
 * each in turn would have.
 */
export async function upsertMentions(db: Database, mentions: readonly Mention[]): Promise<void> {
  if (mentions.length === 0) return;
  const { refused } = await db.executeBatch(UPSERT_MENTION_SQL, mentions.map(mentionToValues));
  if (refused) throw refused.error;
}

/** Writes the status and stamps the update time; an unknown id changes nothing. */
export async function updateMentionStatus(
  db: Database,
  id: string,
  status: MentionStatus,
  now: () => Date = () => new Date(),
): Promise<void> {
  await db.execute(UPDATE_MENTION_STATUS_SQL, [status, now().toISOString(), id]);
}
