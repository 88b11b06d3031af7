// Finding stored mentions of every status by their words, through the full-text index that
// keeps the title, author, snippet and full text of every row (host/migrations, mentions_fts).
import type { SearchQuery } from '../search/query';
import { isEmptyQuery } from '../search/query';
import type { Database } from './db';
import type { SqlValue } from './invokeHost';
import { answerToMentions } from './mapping';
import type { Mention, MentionStatus } from './types';

/** How many results a search shows; the rest are counted. */
export const SEARCH_LIMIT = 50;
// Judging relevance costs time for every match, and a word of one or two letters matches nearly
// every row. Relevance is therefore judged among the newest this many matches (by the order the
// rows were stored in); a longer word narrows the matches below it and all of them are judged.
export const RANKED_MATCHES = 1000;

export type SearchPage = {
  /** At most SEARCH_LIMIT mentions, the most relevant first, then the newest. */
  mentions: Mention[];
  /** How many mentions match in all. */
  total: number;
};

type Statement = { sql: string; values: SqlValue[] };

/**
 * A word as a full-text string: between double quotes, with its own double quotes doubled, so
 * no character the user types is read as an operator, a column name or a prefix mark.
 */
export function ftsString(word: string): string {
  return `"${word.replace(/"/g, '""')}"`;
}

/**
 * The match expression for the query's words (anywhere) and `from:` words (the author only),
 * each matched as a prefix, all required; null when there are none.
 */
export function matchExpression(query: SearchQuery): string | null {
  const terms = [
    ...query.words.map(word => `${ftsString(word)}*`),
    ...query.from.map(word => `author : ${ftsString(word)}*`),
  ];
  return terms.length ? terms.join(' AND ') : null;
}

/** A word too short to tell relevance by: one or two characters. */
const isShort = (word: string) => Array.from(word).length < 3;

/** The `in:` and `is:` conditions on mentions (aliased m), with their values in order. */
function filters(query: SearchQuery): Statement {
  const conditions: string[] = [];
  const values: SqlValue[] = [];
  const anyOf = (column: string, list: readonly string[]) => {
    if (!list.length) return;
    conditions.push(`m.${column} IN (${list.map(() => '?').join(', ')})`);
    values.push(...list);
  };
  anyOf('source', query.sources);
  anyOf('status', query.statuses);
  return { sql: conditions.join(' AND '), values };
}

const STATUSES: readonly MentionStatus[] = ['new', 'draft_ready', 'snoozed', 'done'];
// Below this many matches, sorting them by time costs less than walking the mentions for them.
export const WALK_FROM_MATCHES = 2000;

/**
 * Only an author to match: as for the filters, newest first. With many matches (a first letter
 * finds thousands), the mentions of each status are walked newest first by the index on status
 * and time until 50 of them have matched, and the newest 50 of those are the page; sorting every
 * match by its time would read each one's row (one letter over 100,000 mentions: 23 ms against
 * 9). With few, they are sorted, as a walk could go through every mention before it found 50.
 */
function newestByAuthor(match: string): Statement {
  // The way not taken has a limit of 0, which SQLite reads before it starts the way's loop.
  const limit = (walk: boolean) =>
    `(CASE WHEN (SELECT n FROM counted) >= ${WALK_FROM_MATCHES} THEN ${walk ? SEARCH_LIMIT : 0} ELSE ${walk ? 0 : SEARCH_LIMIT} END)`;
  const arm =
    `SELECT * FROM (SELECT m.rowid AS hit, m.created_at AS created FROM mentions m ` +
    `WHERE m.status = ? AND m.rowid IN (SELECT hit FROM matched) ORDER BY m.created_at DESC LIMIT ${limit(true)})`;
  const sorted =
    `SELECT * FROM (SELECT m.rowid AS hit, m.created_at AS created FROM matched JOIN mentions m ` +
    `ON m.rowid = matched.hit ORDER BY m.created_at DESC LIMIT ${limit(false)})`;
  return {
    sql:
      `WITH matched(hit) AS MATERIALIZED (SELECT rowid FROM mentions_fts WHERE mentions_fts MATCH ?), ` +
      `counted(n) AS MATERIALIZED (SELECT count(*) FROM matched) ` +
      `SELECT m.*, (SELECT n FROM counted) AS match_total FROM (${STATUSES.map(() => arm).join(' UNION ALL ')} ` +
      `UNION ALL ${sorted} ORDER BY created DESC LIMIT ${SEARCH_LIMIT}) AS newest ` +
      `JOIN mentions m ON m.rowid = newest.hit ORDER BY newest.created DESC`,
    values: [match, ...STATUSES],
  };
}

/**
 * The statement that finds the query's page of mentions and, in each row, their total; null for
 * an empty query. Every value is bound to a `?` placeholder, in the order they stand.
 */
export function searchStatement(query: SearchQuery): Statement | null {
  if (isEmptyQuery(query)) return null;
  const match = matchExpression(query);
  const where = filters(query);

  if (match === null) {
    // Filters alone: everything they admit, newest first.
    return {
      sql:
        `SELECT m.*, (SELECT count(*) FROM mentions m WHERE ${where.sql}) AS match_total ` +
        `FROM mentions m WHERE ${where.sql} ORDER BY m.created_at DESC LIMIT ${SEARCH_LIMIT}`,
      values: [...where.values, ...where.values],
    };
  }

  if (!query.words.length && !where.sql) return newestByAuthor(match);

  // The matches the filters admit. The index alone answers when there are no filters; each
  // subquery walks it by itself, which costs less than holding every match of a short prefix.
  // CROSS JOIN keeps the index as the outer loop: the other way round, the match would be run
  // again for every mention the filters admit.
  const joined = 'mentions_fts CROSS JOIN mentions m ON m.rowid = mentions_fts.rowid';
  const matches = where.sql
    ? {
        from: joined,
        where: `mentions_fts MATCH ? AND ${where.sql}`,
        values: [match, ...where.values],
      }
    : { from: 'mentions_fts', where: 'mentions_fts MATCH ?', values: [match] };
  const total = `(SELECT count(*) FROM ${matches.from} WHERE ${matches.where}) AS match_total`;

  if (!query.words.length) {
    // An author and filters: as for the other filters, newest first. The times are sorted with
    // the rowids alone, and only the page's rows are read whole.
    return {
      sql:
        `SELECT m.*, ${total} FROM (SELECT m.rowid AS hit, m.created_at AS created ` +
        `FROM ${joined} WHERE ${matches.where} ORDER BY m.created_at DESC LIMIT ${SEARCH_LIMIT}) AS newest ` +
        `JOIN mentions m ON m.rowid = newest.hit ORDER BY newest.created DESC`,
      values: [...matches.values, ...matches.values],
    };
  }


  if (query.words.every(isShort)) {
    // Words of one or two letters match most mentions and say little of which matter more:
    // newest first, as for the filters, among the newest RANKED_MATCHES matches. Judging the
    // relevance of such a word reads every mention it matches (one letter over 100,000 mentions:
    // 7 ms against 4.5 for this).
    return {
      sql:
        `SELECT m.*, ${total} FROM (SELECT mentions_fts.rowid AS hit FROM ${matches.from} WHERE ${matches.where} ` +
        `ORDER BY mentions_fts.rowid DESC LIMIT ${RANKED_MATCHES}) AS recent JOIN mentions m ON m.rowid = recent.hit ` +
        `ORDER BY m.created_at DESC LIMIT ${SEARCH_LIMIT}`,
      values: [...matches.values, ...matches.values],
    };
  }

  // The lowest rowid among the newest RANKED_MATCHES matches; every match when there are fewer.
  // The ranked matches are sorted by SQLite itself (the `+` keeps the order from the index): asked
  // for its rank order, the index sorts them by its own means, which for a short prefix takes
  // twice as long for the same rows (one letter over 100,000 mentions: 10.5 ms against 4.5).
  const lowest =
    `coalesce((SELECT mentions_fts.rowid FROM ${matches.from} WHERE ${matches.where} ` +
    `ORDER BY mentions_fts.rowid DESC LIMIT 1 OFFSET ${RANKED_MATCHES - 1}), -9223372036854775808)`;
  return {
    sql:
      `SELECT m.*, ${total} FROM (SELECT mentions_fts.rowid AS hit, mentions_fts.rank AS relevance ` +
      `FROM ${matches.from} WHERE ${matches.where} AND mentions_fts.rowid >= ${lowest} ` +
      `ORDER BY +relevance LIMIT ${SEARCH_LIMIT}) AS ranked JOIN mentions m ON m.rowid = ranked.hit ` +
      `ORDER BY ranked.relevance, m.created_at DESC`,
    values: [...matches.values, ...matches.values, ...matches.values],
  };
}

/** The query's page of mentions; an empty query finds nothing. */
export async function searchMentions(db: Database, query: SearchQuery): Promise<SearchPage> {
  const statement = searchStatement(query);
  if (statement === null) return { mentions: [], total: 0 };
  // As a table: the column names once rather than in each of the 50 rows.
  const answer = await db.selectTable(statement.sql, statement.values);
  const mentions = answerToMentions(answer);
  if (mentions.length === 0) return { mentions, total: 0 };
  const first = answer[0];
  const total = Array.isArray(first)
    ? (answer[1] as SqlValue[])[first.lastIndexOf('match_total')]
    : (first as Record<string, SqlValue>).match_total;
  return { mentions, total: Number(total) };
}

/** Runs a search; calls `onIndexing` when it has to wait for the index to be built first. */
export type SearchRunner = (query: SearchQuery, onIndexing: () => void) => Promise<SearchPage>;

// Opening the database is quick, except on the first start after an upgrade: the SQL service
// applies the migrations inside the open, and the one that takes seconds builds the search index
// from every stored mention. A search that has waited this long is waiting for that.
export const INDEXING_NOTICE_MS = 150;

/** Searches on the page's database once it is open, saying so when that takes a while. */
export function searchWhenOpen(getDatabase: () => Promise<Database>): SearchRunner {
  let opened: Database | null = null;
  return async (query, onIndexing) => {
    // Once the database is open, the statement goes to the host in the caller's own task, ahead
    // of the rendering the keystroke causes, so the two run side by side.
    if (opened) return searchMentions(opened, query);
    let open = false;
    const notice = setTimeout(() => open || onIndexing(), INDEXING_NOTICE_MS);
    try {
      const db = await getDatabase();
      open = true;
      opened = db;
      clearTimeout(notice);
      return await searchMentions(db, query);
    } finally {
      clearTimeout(notice);
    }
  };
}
