import { describe, expect, it } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { Database } from './db';
import { MENTION_COLUMNS } from './mapping';
import { listMentions, updateMentionStatus, upsertMention, UPSERT_MENTION_SQL } from './mentions';
import type { Mention } from './types';

const minimal: Mention = {
  id: 'slack-C1-1700000000.5',
  connectorId: 'slack',
  source: 'slack',
  author: 'Ada',
  contextTitle: '#eng',
  snippet: 'can you look?',
  fullContext: 'can you look at the build?',
  url: 'https://example.test/p1',
  urgencyBucket: 'today',
  status: 'new',
  createdAt: '2024-03-01T10:00:00.000Z',
  updatedAt: '2024-03-01T10:05:00.000Z',
};

const full: Mention = {
  ...minimal,
  id: 'outlook-AAMk1',
  dueDate: '2024-03-02T17:00:00.000Z',
  draftReply: 'On it.',
  threadId: 'conv-9',
  parentId: 'outlook-AAMk0',
  status: 'draft_ready',
};

const rowOf = (m: Mention) =>
  Object.fromEntries(
    MENTION_COLUMNS.map(column => {
      const field = column.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase()) as keyof Mention;
      return [column, m[field] ?? null];
    }),
  );

function dbWith(answer: Parameters<typeof recordingHost>[0]) {
  const host = recordingHost(answer);
  return { db: new Database('db-1', host.invoke), calls: host.calls };
}

describe('upsertMention', () => {
  it.each([
    { name: 'every field set', mention: full },
    { name: 'optional fields absent', mention: minimal },
  ])('writes every column in order ($name)', async ({ mention }) => {
    const { db, calls } = dbWith(() => [1, 1]);
    await upsertMention(db, mention);

    const expected = Object.values(rowOf(mention));
    expect(calls[0].args).toEqual({ db: 'db-1', query: UPSERT_MENTION_SQL, values: expected });
  });

  it('sends NULL for the absent optional fields, never an empty or "undefined" text', async () => {
    const { db, calls } = dbWith(() => [1, 1]);
    await upsertMention(db, minimal);
    const values = (calls[0].args as { values: unknown[] }).values;
    for (const column of ['due_date', 'draft_reply', 'thread_id', 'parent_id', 'snoozed_until']) {
      expect(values[MENTION_COLUMNS.indexOf(column as never)]).toBeNull();
    }
  });

  it('updates an existing row in every column except the status, wake time and draft reply the user set', () => {
    expect(UPSERT_MENTION_SQL).toMatch(
      new RegExp(
        `^INSERT INTO mentions \\(${MENTION_COLUMNS.join(', ')}\\) VALUES \\((\\?, ){${MENTION_COLUMNS.length - 1}}\\?\\) ON CONFLICT\\(id\\) DO UPDATE SET `,
      ),
    );
    const assigned = UPSERT_MENTION_SQL.split(' DO UPDATE SET ')[1]
      .split(', ')
      .map(assignment => assignment.match(/^(\w+) = excluded\.(\w+)$/)!.slice(1));
    expect(assigned.every(([target, source]) => target === source)).toBe(true);
    expect(assigned.map(([target]) => target)).toEqual(
      MENTION_COLUMNS.filter(c => !['id', 'status', 'snoozed_until', 'draft_reply'].includes(c)),
    );
  });

  it('passes a refused row on with the store\'s own text', async () => {
    const { db, calls } = dbWith(() => Promise.reject('NOT NULL constraint failed: mentions.url'));
    const withoutUrl = { ...minimal, url: undefined } as unknown as Mention;

    await expect(upsertMention(db, withoutUrl)).rejects.toBe('NOT NULL constraint failed: mentions.url');
    expect((calls[0].args as { values: unknown[] }).values[MENTION_COLUMNS.indexOf('url')]).toBeNull();
  });
});

describe('listMentions', () => {
  // The answer as a table: the column names, then each row's values in that order.
  const table = (names: readonly string[], ...rows: Record<string, unknown>[]) => [
    [...names],
    ...rows.map(row => names.map(name => row[name])),
  ];

  it.each([
    { form: 'a table', answer: () => table(MENTION_COLUMNS, rowOf(full), rowOf(minimal)) },
    { form: 'objects', answer: () => [rowOf(full), rowOf(minimal)] },
  ])('reads newest first as a table and maps $form to mentions', async ({ answer }) => {
    const { db, calls } = dbWith(answer);
    expect(await listMentions(db)).toEqual([full, minimal]);
    expect(calls[0].args).toEqual({
      db: 'db-1',
      query: "SELECT * FROM mentions WHERE status = 'new' ORDER BY created_at DESC",
      values: [],
      shape: 'arrays',
    });
  });

  it('maps a table whatever the order of its columns, as objects would', async () => {
    const reversed = [...MENTION_COLUMNS].reverse();
    const cases = [
      { what: 'reversed columns', answer: table(reversed, rowOf(full), rowOf(minimal)), mentions: [full, minimal] },
      { what: 'no rows', answer: [], mentions: [] },
      {
        // As an object's member would, a name that comes twice takes the later column's value.
        what: 'a name twice',
        answer: [[...MENTION_COLUMNS, 'author'], [...Object.values(rowOf(minimal)), 'Grace']],
        mentions: [{ ...minimal, author: 'Grace' }],
      },
    ];
    for (const { what, answer, mentions } of cases) {
      const { db } = dbWith(() => answer);
      expect(await listMentions(db), what).toEqual(mentions);
    }
  });

  it.each([
    { form: 'a table', answer: () => table(MENTION_COLUMNS, rowOf(minimal)) },
    { form: 'objects', answer: () => [rowOf(minimal)] },
  ])('leaves NULL optional columns out of the mention ($form)', async ({ answer }) => {
    const { db } = dbWith(answer);
    const [mention] = await listMentions(db);
    for (const field of ['dueDate', 'draftReply', 'threadId', 'parentId', 'snoozedUntil']) {
      expect(mention).not.toHaveProperty(field);
    }
  });
});

describe('updateMentionStatus', () => {
  it('writes the status, the current time and the id', async () => {
    const { db, calls } = dbWith(() => [1, 0]);
    await updateMentionStatus(db, 'slack-1', 'snoozed', () => new Date('2024-05-06T07:08:09.010Z'));
    expect(calls[0].args).toEqual({
      db: 'db-1',
      query: 'UPDATE mentions SET status = ?, updated_at = ? WHERE id = ?',
      values: ['snoozed', '2024-05-06T07:08:09.010Z', 'slack-1'],
    });
  });
});
