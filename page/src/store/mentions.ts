// Statements on the mentions table.
import type { Database } from './db';
import { answerToMentions, MENTION_COLUMNS, mentionToValues, rowToMention } from './mapping';
import type { Mention, MentionStatus } from './types';

// The views show the mentions still waiting for the user. Done, snoozed and drafted ones stay
// stored but are never read back here: an index on status and time hands over just the waiting
// ones in order, so the read costs what the list holds, not what the table has kept over the years.
export const LIST_MENTIONS_SQL = "SELECT * FROM mentions WHERE status = 'new' ORDER BY created_at DESC";
export const LIST_NEW_MENTION_IDS_SQL = "SELECT id FROM mentions WHERE status = 'new'";
// The rows a run has just written, whatever their status, by primary key: the ids go in as one
// bound JSON array, so the statement is the same text for any number of them.
export const READ_MENTIONS_SQL = 'SELECT * FROM mentions WHERE id IN (SELECT value FROM json_each(?))';

// A re-fetched mention takes the source's new values, but the user's own decisions on it — its
// status, its wake time and any draft reply — stay: a snoozed or dismissed mention must not come
// back as new at every sync, nor a sync wake or re-snooze one.
const KEPT_ON_UPDATE = new Set<string>(['id', 'status', 'snoozed_until', 'draft_reply']);

export const UPSERT_MENTION_SQL =
  `INSERT INTO mentions (${MENTION_COLUMNS.join(', ')}) ` +
  `VALUES (${MENTION_COLUMNS.map(() => '?').join(', ')}) ` +
  `ON CONFLICT(id) DO UPDATE SET ` +
  MENTION_COLUMNS.filter(column => !KEPT_ON_UPDATE.has(column))
    .map(column => `${column} = excluded.${column}`)
    .join(', ');

export const UPDATE_MENTION_STATUS_SQL = 'UPDATE mentions SET status = ?, updated_at = ? WHERE id = ?';
export const READ_MENTION_STATE_SQL = 'SELECT status, snoozed_until, draft_reply FROM mentions WHERE id = ?';
export const CHANGE_MENTION_STATUS_SQL = 'UPDATE mentions SET status = ?, snoozed_until = ?, updated_at = ? WHERE id = ?';
export const WRITE_MENTION_STATE_SQL =
  'UPDATE mentions SET status = ?, snoozed_until = ?, draft_reply = ?, updated_at = ? WHERE id = ?';
export const SAVE_DRAFT_SQL = 'UPDATE mentions SET draft_reply = ?, updated_at = ? WHERE id = ?';
// Both read the snoozed rows through the index on status and wake time, never the rest. Wake
// times are written by toISOString alone, so as texts they sort and compare as the instants do.
export const WAKE_MENTIONS_SQL =
  "UPDATE mentions SET status = 'new', snoozed_until = NULL, updated_at = ? " +
  "WHERE status = 'snoozed' AND snoozed_until <= ? RETURNING id";
export const NEXT_WAKE_TIME_SQL =
  "SELECT snoozed_until FROM mentions WHERE status = 'snoozed' AND snoozed_until IS NOT NULL " +
  'ORDER BY snoozed_until LIMIT 1';

/** What the user's actions on a mention change, and an undo writes back. */
export type MentionState = Pick<Mention, 'status' | 'snoozedUntil' | 'draftReply'>;

type Clock = () => Date;
const systemClock: Clock = () => new Date();

/** The mentions waiting for the user (status new), newest `created_at` first. */
export async function listMentions(db: Database): Promise<Mention[]> {
  return answerToMentions(await db.selectTable(LIST_MENTIONS_SQL, []));
}

/** The ids of the mentions whose status is new, read from the index alone. */
export async function listNewMentionIds(db: Database): Promise<Set<string>> {
  const rows = await db.select(LIST_NEW_MENTION_IDS_SQL, []);
  return new Set(rows.map(row => row.id as string));
}

/**
 * A number that changes whenever another connection — a second instance of the app on the same
 * file, or any other program — commits to the store; this page's own writes leave it as it is.
 */
export async function storeVersion(db: Database): Promise<number> {
  const rows = await db.select('PRAGMA data_version', []);
  return Number(rows[0]?.data_version);
}

/** The stored mentions of these ids, of every status, in no particular order; unknown ids give none. */
export async function readMentions(db: Database, ids: readonly string[]): Promise<Mention[]> {
  if (ids.length === 0) return [];
  const rows = await db.select(READ_MENTIONS_SQL, [JSON.stringify(ids)]);
  return rows.map(rowToMention);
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

/** The mention's status, wake time and draft as stored, or null for an unknown id. */
export async function readMentionState(db: Database, id: string): Promise<MentionState | null> {
  const [row] = await db.select(READ_MENTION_STATE_SQL, [id]);
  if (!row) return null;
  const state: MentionState = { status: row.status as MentionStatus };
  if (row.snoozed_until !== null && row.snoozed_until !== undefined) state.snoozedUntil = row.snoozed_until as string;
  if (row.draft_reply !== null && row.draft_reply !== undefined) state.draftReply = row.draft_reply as string;
  return state;
}

/** Writes the status and wake time (absent: none), leaving the draft as it is. */
export async function changeMentionStatus(
  db: Database,
  id: string,
  status: MentionStatus,
  snoozedUntil?: string,
  now: Clock = systemClock,
): Promise<void> {
  await db.execute(CHANGE_MENTION_STATUS_SQL, [status, snoozedUntil ?? null, now().toISOString(), id]);
}

/** Writes exactly these three fields; an absent one is stored as NULL. */
export async function writeMentionState(
  db: Database,
  id: string,
  state: MentionState,
  now: Clock = systemClock,
): Promise<void> {
  await db.execute(WRITE_MENTION_STATE_SQL, [
    state.status,
    state.snoozedUntil ?? null,
    state.draftReply ?? null,
    now().toISOString(),
    id,
  ]);
}

/** Keeps the reply being written; an empty text leaves no draft. */
export async function saveDraft(db: Database, id: string, text: string, now: Clock = systemClock): Promise<void> {
  await db.execute(SAVE_DRAFT_SQL, [text === '' ? null : text, now().toISOString(), id]);
}

/** Returns every snoozed mention whose wake time has come to new; answers their ids. */
export async function wakeMentions(db: Database, now: Date): Promise<string[]> {
  const stamp = now.toISOString();
  const rows = await db.select(WAKE_MENTIONS_SQL, [stamp, stamp]);
  return rows.map(row => row.id as string);
}

/** The earliest wake time of a snoozed mention, or null when none is waiting to wake. */
export async function nextWakeTime(db: Database): Promise<string | null> {
  const [row] = await db.select(NEXT_WAKE_TIME_SQL, []);
  return row ? (row.snoozed_until as string) : null;
}
