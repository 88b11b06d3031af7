// Statements on the mentions table.
import type { Database } from './db';
import { MENTION_COLUMNS, mentionToValues, rowToMention } from './mapping';
import type { Mention, MentionStatus } from './types';

export const LIST_MENTIONS_SQL = 'SELECT * FROM mentions ORDER BY created_at DESC';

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

/** Every mention of every status, newest `created_at` first. */
export async function listMentions(db: Database): Promise<Mention[]> {
  const rows = await db.select(LIST_MENTIONS_SQL, []);
  return rows.map(rowToMention);
}

export async function upsertMention(db: Database, mention: Mention): Promise<void> {
  await db.execute(UPSERT_MENTION_SQL, mentionToValues(mention));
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
