// @vitest-environment node
// Searches against the real schema and its full-text index: the host's migrations in SQLite, the
// page's own writes, the query as the user typed it.
import { describe, expect, it, vi } from 'vitest';
import { parseQuery } from '../search/query';
import { deferred, mentionFixture } from '../test/fakeServices';
import { sqliteHost } from '../test/sqliteHost';
import { createDatabaseGetter, type Database } from './db';
import { updateMentionStatus, upsertMention, upsertMentions } from './mentions';
import {
  ftsString,
  INDEXING_NOTICE_MS,
  matchExpression,
  RANKED_MATCHES,
  SEARCH_LIMIT,
  searchMentions,
  searchWhenOpen,
  WALK_FROM_MATCHES,
} from './search';
import type { Mention } from './types';

async function storeWith(mentions: Mention[]) {
  const host = sqliteHost();
  const db = await createDatabaseGetter(host.invoke)();
  await upsertMentions(db, mentions);
  const ids = async (text: string) => (await searchMentions(db, parseQuery(text))).mentions.map(m => m.id);
  return { db, ids, sqlite: host.sqlite };
}

const day = (d: number) => `2024-05-${String(d).padStart(2, '0')}T08:00:00.000Z`;

const stored = [
  mentionFixture({ id: 'slack-1', author: 'Ann Lee', contextTitle: '#finance', snippet: 'the budget for Q3?', fullContext: 'Can you check the budget for Q3?', createdAt: day(1) }),
  mentionFixture({ id: 'slack-2', author: 'Zoë Martin', contextTitle: '#design', snippet: 'new logo', fullContext: 'The new logo is ready for review.', status: 'done', createdAt: day(2) }),
  mentionFixture({ id: 'outlook-3', source: 'outlook', connectorId: 'outlook', author: 'Ann Smith', contextTitle: 'Lunch on Friday', snippet: 'Are you free?', fullContext: 'Are you free for lunch? We could talk budgets.', status: 'snoozed', createdAt: day(3) }),
  mentionFixture({ id: 'jira-4', source: 'jira', connectorId: 'jira', author: 'Bo', contextTitle: 'OPS-12 Budget tracker', snippet: 'Budget tracker broken', fullContext: 'The budget tracker shows the budget twice.', createdAt: day(4) }),
  mentionFixture({ id: 'slack-5', author: 'Bo', contextTitle: '#random', snippet: 'café at 3?', fullContext: 'Anyone for the café at 3? "quoted" * - NEAR stuff 🎉', createdAt: day(5) }),
];

describe('searchMentions', () => {
  it.each<[string, string, string[]]>([
    ['a word by prefix, in any column, ranked', 'budg', ['jira-4', 'slack-1', 'outlook-3']],
    ['case and accents do not matter', 'ZOE', ['slack-2']],
    ['an accent typed finds the plain word too', 'cafe', ['slack-5']],
    ['every word must match', 'budget lunch', ['outlook-3']],
    ['a phrase', '"budget tracker"', ['jira-4']],
    ['from: matches the author only, by prefix', 'from:ann', ['outlook-3', 'slack-1']],
    ['from: with words', 'from:ann budg', ['slack-1', 'outlook-3']],
    ['in: narrows to sources', 'budg in:outlook in:jira', ['jira-4', 'outlook-3']],
    ['is: narrows to statuses', 'is:done', ['slack-2']],
    ['filters alone list newest first', 'in:slack', ['slack-5', 'slack-2', 'slack-1']],
    ['filters combine', 'in:slack is:new', ['slack-5', 'slack-1']],
    ['a word of one or two letters narrows, newest first', 'bu', ['jira-4', 'outlook-3', 'slack-1']],
    ['the same with filters', 'bu in:slack in:outlook', ['outlook-3', 'slack-1']],
    ['the same with an author', 'from:ann bu', ['outlook-3', 'slack-1']],
    ['a short word beside a longer one is ranked', 'budget f', ['slack-1', 'outlook-3']],
    ['nothing matches', 'budget zebra', []],
    ['an empty field finds nothing', '', []],
  ])('%s: %s', async (_name, text, expected) => {
    const { ids } = await storeWith(stored);
    expect(await ids(text)).toEqual(expected);
  });

  // Whatever the user types stays text: none of it is read as SQL or as full-text syntax.
  it.each<[string, string[]]>([
    ['"budget', ['jira-4', 'slack-1', 'outlook-3']],
    ['budget"', ['jira-4', 'slack-1', 'outlook-3']],
    ['budget*', ['jira-4', 'slack-1', 'outlook-3']],
    ['-budget', ['jira-4', 'slack-1', 'outlook-3']],
    ['NEAR(budget tracker)', []],
    ['NEAR', ['slack-5']],
    ['budget OR logo', []],
    ['budget NOT tracker', []],
    ['author:bo', []],
    ['{author}:Bo', []],
    ['^budget', ['jira-4', 'slack-1', 'outlook-3']],
    ["budget'); DROP TABLE mentions; --", []],
    ['" * - : ::', []],
    ['café 🎉', ['slack-5']],
    ['caf\uD800', ['slack-5']],
    ['\uDFFF', []],
  ])('odd input %j', async (text, expected) => {
    const { ids, sqlite } = await storeWith(stored);
    expect(await ids(text)).toEqual(expected);
    expect((sqlite.prepare('SELECT count(*) AS n FROM mentions').get() as { n: number }).n).toBe(stored.length);
  });

  it('takes 10 KB of pasted text without an error', async () => {
    const { ids } = await storeWith(stored);
    expect(await ids(`budget ${'x'.repeat(10_240)}`)).toEqual([]);
    expect(await ids(`budget ${'tracker '.repeat(1300)}`)).toEqual(['jira-4']);
  });

  it('quotes every word as a full-text string, bound as one value', () => {
    expect(ftsString('say "hi"')).toBe('"say ""hi"""');
    expect(matchExpression(parseQuery('a"b" from:c'))).toBe('"a"* AND "b"* AND author : "c"*');
  });

  it('ranks equally relevant mentions newest first', async () => {
    const same = (id: string, d: number) =>
      mentionFixture({ id, contextTitle: '#ops', snippet: 'deploy', fullContext: 'deploy', createdAt: day(d) });
    const { ids } = await storeWith([same('slack-a', 3), same('slack-b', 9), same('slack-c', 1)]);
    expect(await ids('deploy')).toEqual(['slack-b', 'slack-a', 'slack-c']);
  });

  it(`shows at most ${SEARCH_LIMIT} and counts them all, past the ones it ranks`, async () => {
    const many = Array.from({ length: RANKED_MATCHES + 100 }, (_, i) =>
      mentionFixture({ id: `slack-${i}`, snippet: `standup ${i}`, fullContext: `standup ${i}`, createdAt: day(1 + (i % 28)) }),
    );
    const { db } = await storeWith(many);
    const page = await searchMentions(db, parseQuery('stand'));
    expect(page.mentions).toHaveLength(SEARCH_LIMIT);
    expect(page.total).toBe(many.length);
    const short = await searchMentions(db, parseQuery('st'));
    expect(short.mentions).toHaveLength(SEARCH_LIMIT);
    expect(short.total).toBe(many.length);
    expect(short.mentions[0].createdAt).toBe(day(28));
    const filtered = await searchMentions(db, parseQuery('in:slack'));
    expect(filtered.mentions).toHaveLength(SEARCH_LIMIT);
    expect(filtered.total).toBe(many.length);
    expect(filtered.mentions[0].createdAt).toBe(day(28));
  });

  it('lists an author alone newest first, whether it matches a few mentions or thousands', async () => {
    // Stored in an order unlike their times, in every status, so neither the order of storing
    // nor one status's index can stand in for the newest first.
    const at = (i: number) => new Date(Date.UTC(2024, 0, 1) + ((i * 7919) % 10007) * 60_000).toISOString();
    const statuses = ['new', 'draft_ready', 'snoozed', 'done'] as const;
    const many = Array.from({ length: WALK_FROM_MATCHES + 100 }, (_, i) =>
      mentionFixture({ id: `slack-${i}`, author: 'Ann Lee', status: statuses[i % 4], createdAt: at(i) }),
    );
    const few = Array.from({ length: 60 }, (_, i) =>
      mentionFixture({ id: `outlook-${i}`, author: 'Bo Berg', status: statuses[i % 4], createdAt: at(i + 5000) }),
    );
    const { db } = await storeWith([...many, ...few]);
    const newest = (list: Mention[]) =>
      [...list].sort((a, b) => b.createdAt.localeCompare(a.createdAt)).slice(0, SEARCH_LIMIT).map(m => m.id);
    for (const [text, list] of [['from:ann', many], ['from:bo', few]] as const) {
      const page = await searchMentions(db, parseQuery(text));
      expect(page.mentions.map(m => m.id)).toEqual(newest(list));
      expect(page.total).toBe(list.length);
    }
    expect(await searchMentions(db, parseQuery('from:cy'))).toEqual({ mentions: [], total: 0 });
  });

  it('follows every write: a sync with new text, a status change', async () => {
    const { db, ids } = await storeWith(stored);
    await upsertMention(db, { ...stored[0], snippet: 'the forecast', fullContext: 'Can you check the forecast?' });
    expect(await ids('budget from:ann')).toEqual(['outlook-3']);
    expect(await ids('forecast')).toEqual(['slack-1']);

    await updateMentionStatus(db, 'slack-1', 'done');
    expect(await ids('is:done')).toEqual(['slack-2', 'slack-1']);
    expect(await ids('forecast is:new')).toEqual([]);
  });
});

describe('searchWhenOpen', () => {
  it('says the index is being built only when the database is slow to open', async () => {
    vi.useFakeTimers();
    try {
      const host = sqliteHost();
      const open = deferred<Database>();
      const onIndexing = vi.fn();
      const slow = searchWhenOpen(() => open.promise)(parseQuery('budget'), onIndexing);
      await vi.advanceTimersByTimeAsync(INDEXING_NOTICE_MS);
      expect(onIndexing).toHaveBeenCalledTimes(1);
      open.resolve(await createDatabaseGetter(host.invoke)());
      expect(await slow).toEqual({ mentions: [], total: 0 });

      const quick = vi.fn();
      await searchWhenOpen(() => open.promise)(parseQuery('budget'), quick);
      await vi.advanceTimersByTimeAsync(INDEXING_NOTICE_MS * 2);
      expect(quick).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('sends the statement in the caller\'s own task once the database is open', async () => {
    const host = sqliteHost();
    const invoke = vi.fn(host.invoke);
    const db = await createDatabaseGetter(invoke)();
    const search = searchWhenOpen(async () => db);
    await search(parseQuery('budget'), () => {});
    invoke.mockClear();
    const answer = search(parseQuery('budget'), () => {});
    // Before anything else runs: the keystroke that asked renders while the host answers.
    expect(invoke).toHaveBeenCalledWith('plugin:sql|select', expect.objectContaining({ values: expect.arrayContaining(['"budget"*']) }));
    expect(await answer).toEqual({ mentions: [], total: 0 });
  });
});
