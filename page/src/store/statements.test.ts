// @vitest-environment node
// The store's statements run against the real schema: the host's migrations in SQLite, with values
// bound as the host binds them.
import { describe, expect, it } from 'vitest';
import { sqliteHost } from '../test/sqliteHost';
import { deleteConnection, getConnection, listConnections, upsertConnection } from './connections';
import { createDatabaseGetter, Database } from './db';
import {
  changeMentionStatus,
  LIST_MENTIONS_SQL,
  LIST_NEW_MENTION_IDS_SQL,
  listMentions,
  listNewMentionIds,
  NEXT_WAKE_TIME_SQL,
  nextWakeTime,
  readMentionState,
  saveDraft,
  updateMentionStatus,
  upsertMention,
  upsertMentions,
  WAKE_MENTIONS_SQL,
  wakeMentions,
  writeMentionState,
} from './mentions';
import { loadPreferences, preferenceText, setPreference } from './preferences';
import { defaultPreferences, type Connection, type Mention } from './types';

async function freshStore() {
  const host = sqliteHost();
  const db = await createDatabaseGetter(host.invoke)();
  /** The stored row itself, NULLs included. */
  const row = (id: string) => host.sqlite.prepare('SELECT * FROM mentions WHERE id = ?').get(id);
  const count = (table: string) => (host.sqlite.prepare(`SELECT count(*) AS n FROM ${table}`).get() as { n: number }).n;
  /** The stored mention ids, in the order they were first written. */
  const ids = () => (host.sqlite.prepare('SELECT id FROM mentions ORDER BY rowid').all() as { id: string }[]).map(r => r.id);
  return { db, row, count, ids, sqlite: host.sqlite };
}

const fetched: Mention = {
  id: 'slack-1714554000.123456',
  connectorId: 'slack',
  source: 'slack',
  author: 'Ann',
  contextTitle: '#launch',
  snippet: 'can you check the copy?',
  fullContext: 'can you check the copy?',
  url: 'https://example.test/archives/C1/p1714554000123456',
  urgencyBucket: 'today',
  threadId: '1714550000.000100',
  status: 'new',
  createdAt: '2024-05-01T09:00:00.123Z',
  updatedAt: '2024-05-01T09:05:00.000Z',
};

const connection = (fields: Partial<Connection> = {}): Connection => ({
  connectorId: 'slack',
  provider: 'slack',
  connectedAs: 'Acme',
  status: 'connected',
  connectedAt: '2024-05-01T08:00:00.000Z',
  ...fields,
});

describe('a fresh database', () => {
  it('holds no mentions, no connections and exactly the default preferences', async () => {
    const { db } = await freshStore();
    expect(await listMentions(db)).toEqual([]);
    expect(await listConnections(db)).toEqual([]);
    expect(await loadPreferences(db)).toEqual(defaultPreferences);
  });
});

describe('mentions in SQLite', () => {
  it('a re-fetch takes the source values but keeps the status and draft the user left', async () => {
    const { db, row, count } = await freshStore();
    await upsertMention(db, { ...fetched, dueDate: '2024-05-02T17:00:00.000Z', draftReply: 'On it.' });
    await updateMentionStatus(db, fetched.id, 'snoozed', () => new Date('2024-05-01T10:00:00.000Z'));
    expect(row(fetched.id)).toMatchObject({ status: 'snoozed', updated_at: '2024-05-01T10:00:00.000Z' });

    // The next sync brings the same message back, edited, with the connector's usual values.
    await upsertMention(db, { ...fetched, snippet: 'can you check the copy? (edited)', updatedAt: '2024-05-01T11:00:00.000Z' });

    expect(count('mentions')).toBe(1);
    expect(row(fetched.id)).toMatchObject({
      status: 'snoozed',
      draft_reply: 'On it.',
      snippet: 'can you check the copy? (edited)',
      due_date: null,
      created_at: '2024-05-01T09:00:00.123Z',
      updated_at: '2024-05-01T11:00:00.000Z',
    });
  });

  it('stores absent optional fields as NULL and reads them back absent', async () => {
    const { db, row } = await freshStore();
    const { threadId: _dropped, ...bare } = fetched;
    await upsertMention(db, bare);

    expect(row(bare.id)).toMatchObject({ due_date: null, draft_reply: null, thread_id: null, parent_id: null });
    expect(await listMentions(db)).toEqual([bare]);
  });

  it.each([
    { name: 'no url', mention: { ...fetched, url: undefined as unknown as string }, refused: /NOT NULL.*mentions\.url/ },
    { name: 'the status archived', mention: { ...fetched, status: 'archived' as Mention['status'] }, refused: /CHECK/ },
    { name: 'the bucket later', mention: { ...fetched, urgencyBucket: 'later' as Mention['urgencyBucket'] }, refused: /CHECK/ },
  ])('refuses a mention with $name and writes nothing', async ({ mention, refused }) => {
    const { db, count } = await freshStore();
    await expect(upsertMention(db, mention)).rejects.toMatch(refused);
    expect(count('mentions')).toBe(0);
  });

  it('lists the new ones, newest created_at first, and keeps the others stored', async () => {
    const { db, count } = await freshStore();
    const at = (id: string, createdAt: string, status: Mention['status']) => ({ ...fetched, id, createdAt, status });
    await upsertMention(db, at('slack-1', '2024-05-01T09:00:00.000Z', 'done'));
    await upsertMention(db, at('slack-3', '2024-05-01T11:00:00.000Z', 'new'));
    await upsertMention(db, at('slack-2', '2024-05-01T10:00:00.000Z', 'snoozed'));
    await upsertMention(db, at('slack-4', '2024-05-01T08:00:00.000Z', 'new'));
    await upsertMention(db, at('slack-5', '2024-05-01T12:00:00.000Z', 'draft_ready'));

    expect((await listMentions(db)).map(m => [m.id, m.status])).toEqual([
      ['slack-3', 'new'],
      ['slack-4', 'new'],
    ]);
    expect(await listNewMentionIds(db)).toEqual(new Set(['slack-3', 'slack-4']));
    expect(count('mentions')).toBe(5);
  });

  it('reads the waiting list and the new ids along the status-and-time index, with no sort of its own', async () => {
    const { sqlite } = await freshStore();
    const plan = (sql: string) =>
      (sqlite.prepare(`EXPLAIN QUERY PLAN ${sql}`).all() as { detail: string }[]).map(step => step.detail);
    expect(plan(LIST_MENTIONS_SQL)).toEqual(['SEARCH mentions USING INDEX idx_mentions_status_created (status=?)']);
    expect(plan(LIST_NEW_MENTION_IDS_SQL)).toEqual([
      'SEARCH mentions USING COVERING INDEX idx_mentions_status_created (status=?)',
    ]);
  });

  it('a status change of an unknown id changes nothing and is not a failure', async () => {
    const { db } = await freshStore();
    await upsertMention(db, fetched);
    await updateMentionStatus(db, 'slack-missing', 'done');
    expect((await listMentions(db)).map(m => m.status)).toEqual(['new']);
  });
});

describe('what the user does to a mention, in SQLite', () => {
  const clock = (iso: string) => () => new Date(iso);
  const numbered = (n: number, fields: Partial<Mention> = {}): Mention => ({
    ...fetched,
    id: `slack-${n}`,
    url: `https://example.test/${n}`,
    ...fields,
  });

  it('a sync neither wakes nor re-snoozes: the wake time stays with status and draft', async () => {
    const { db, row } = await freshStore();
    await upsertMention(db, fetched);
    await changeMentionStatus(db, fetched.id, 'snoozed', '2024-05-02T07:00:00.000Z');
    await saveDraft(db, fetched.id, 'Will do');

    await upsertMention(db, { ...fetched, snippet: 'edited', updatedAt: '2024-05-01T11:00:00.000Z' });

    expect(row(fetched.id)).toMatchObject({
      status: 'snoozed',
      snoozed_until: '2024-05-02T07:00:00.000Z',
      draft_reply: 'Will do',
      snippet: 'edited',
    });
  });

  it('a status change sets or clears the wake time and leaves the draft', async () => {
    const { db, row } = await freshStore();
    await upsertMention(db, { ...fetched, draftReply: 'typed' });
    await changeMentionStatus(db, fetched.id, 'snoozed', '2024-05-02T07:00:00.000Z', clock('2024-05-01T10:00:00.000Z'));
    expect(row(fetched.id)).toMatchObject({
      status: 'snoozed',
      snoozed_until: '2024-05-02T07:00:00.000Z',
      draft_reply: 'typed',
      updated_at: '2024-05-01T10:00:00.000Z',
    });
    await changeMentionStatus(db, fetched.id, 'done');
    expect(row(fetched.id)).toMatchObject({ status: 'done', snoozed_until: null, draft_reply: 'typed' });
  });

  it.each([
    { name: 'every field set', state: { status: 'snoozed', snoozedUntil: '2024-05-03T07:00:00.000Z', draftReply: 'On it' } },
    { name: 'none but the status', state: { status: 'new' } },
  ] as const)('writes back exactly the state read before ($name)', async ({ state }) => {
    const { db } = await freshStore();
    await upsertMention(db, fetched);
    await writeMentionState(db, fetched.id, state);
    const read = await readMentionState(db, fetched.id);
    expect(read).toEqual(state);

    // Something else happens to it, and the read state goes back on.
    await changeMentionStatus(db, fetched.id, 'done');
    await saveDraft(db, fetched.id, 'something else');
    await writeMentionState(db, fetched.id, read!);
    expect(await readMentionState(db, fetched.id)).toEqual(state);
  });

  it('reads no state for an unknown id', async () => {
    const { db } = await freshStore();
    expect(await readMentionState(db, 'slack-missing')).toBeNull();
  });

  it('keeps a draft, and an emptied box as no draft', async () => {
    const { db, row } = await freshStore();
    await upsertMention(db, fetched);
    await saveDraft(db, fetched.id, 'half a reply');
    expect((await listMentions(db))[0].draftReply).toBe('half a reply');
    await saveDraft(db, fetched.id, '');
    expect(row(fetched.id)).toMatchObject({ draft_reply: null });
  });

  it('wakes exactly the snoozed mentions whose time has come, and reads the next wake time', async () => {
    const { db, row } = await freshStore();
    await upsertMentions(db, [1, 2, 3, 4, 5].map(n => numbered(n)));
    await changeMentionStatus(db, 'slack-1', 'snoozed', '2024-05-02T06:59:59.999Z');
    await changeMentionStatus(db, 'slack-2', 'snoozed', '2024-05-02T07:00:00.000Z');
    await changeMentionStatus(db, 'slack-3', 'snoozed', '2024-05-02T07:00:00.001Z');
    // Snoozed before wake times existed: it has none, and never wakes by itself.
    await updateMentionStatus(db, 'slack-4', 'snoozed');
    // A wake time left on a mention that is done does not bring it back.
    await writeMentionState(db, 'slack-5', { status: 'done', snoozedUntil: '2024-05-01T00:00:00.000Z' });

    expect(await nextWakeTime(db)).toBe('2024-05-02T06:59:59.999Z');
    const woken = await wakeMentions(db, new Date('2024-05-02T07:00:00.000Z'));

    expect(woken.sort()).toEqual(['slack-1', 'slack-2']);
    expect(row('slack-1')).toMatchObject({ status: 'new', snoozed_until: null, updated_at: '2024-05-02T07:00:00.000Z' });
    expect(row('slack-3')).toMatchObject({ status: 'snoozed', snoozed_until: '2024-05-02T07:00:00.001Z' });
    expect(row('slack-4')).toMatchObject({ status: 'snoozed', snoozed_until: null });
    expect(row('slack-5')).toMatchObject({ status: 'done' });
    expect(await nextWakeTime(db)).toBe('2024-05-02T07:00:00.001Z');
    expect(await wakeMentions(db, new Date('2024-05-02T07:00:00.000Z'))).toEqual([]);
  });

  it('finds what to wake through the index on status and wake time', async () => {
    const { sqlite } = await freshStore();
    const plan = (sql: string, ...values: string[]) =>
      (sqlite.prepare(`EXPLAIN QUERY PLAN ${sql}`).all(...values) as { detail: string }[]).map(step => step.detail);
    expect(plan(NEXT_WAKE_TIME_SQL)).toEqual([
      'SEARCH mentions USING COVERING INDEX idx_mentions_status_snoozed_until (status=? AND snoozed_until>?)',
    ]);
    const wake = plan(WAKE_MENTIONS_SQL, '2024-05-02T07:00:00.000Z', '2024-05-02T07:00:00.000Z');
    expect(wake).toHaveLength(1);
    expect(wake[0]).toMatch(
      /^SEARCH mentions USING (COVERING )?INDEX idx_mentions_status_snoozed_until \(status=\? AND snoozed_until<\?\)$/,
    );
  });
});

describe('mentions written in one call', () => {
  const numbered = (n: number): Mention => ({ ...fetched, id: `slack-${n}`, url: `https://example.test/${n}` });

  it('writes them all, in order, and keeps what the user set on those already stored', async () => {
    const { db, row, ids } = await freshStore();
    await upsertMention(db, numbered(2));
    await updateMentionStatus(db, 'slack-2', 'done');

    await upsertMentions(db, [numbered(1), numbered(2), numbered(3)]);

    expect(ids()).toEqual(['slack-2', 'slack-1', 'slack-3']);
    expect(row('slack-2')).toMatchObject({ status: 'done' });
  });

  it.each([
    { name: 'no url', change: { url: undefined as unknown as string } },
    { name: 'the status archived', change: { status: 'archived' as Mention['status'] } },
  ])('stops at a seventh of twenty with $name: six written, and the failure a write of it alone gives', async ({ change }) => {
    const list = Array.from({ length: 20 }, (_, i) => numbered(i + 1));
    list[6] = { ...list[6], ...change };
    const alone = await freshStore();
    const failure = await upsertMention(alone.db, list[6]).then(() => 'written', (error: unknown) => error);
    expect(typeof failure).toBe('string');

    const { db, ids } = await freshStore();
    await expect(upsertMentions(db, list)).rejects.toBe(failure);
    expect(ids()).toEqual(list.slice(0, 6).map(m => m.id));
  });

  it('makes no call for an empty list', async () => {
    const calls: string[] = [];
    const db = new Database('db-1', async cmd => {
      calls.push(cmd);
      return null as never;
    });
    await upsertMentions(db, []);
    expect(calls).toEqual([]);
  });
});

describe('connections in SQLite', () => {
  it('keeps one row per connector: a second upsert replaces it, a delete removes it', async () => {
    const { db } = await freshStore();
    await upsertConnection(db, connection());
    await upsertConnection(db, connection({ connectedAs: 'Acme Two', connectedAt: '2024-05-02T08:00:00.000Z' }));
    await upsertConnection(db, connection({ connectorId: 'jira', provider: 'jira', connectedAs: '' }));

    expect(await getConnection(db, 'slack')).toEqual(
      connection({ connectedAs: 'Acme Two', connectedAt: '2024-05-02T08:00:00.000Z' }),
    );
    expect((await listConnections(db)).map(c => c.connectorId).sort()).toEqual(['jira', 'slack']);

    await deleteConnection(db, 'slack');
    await deleteConnection(db, 'outlook');
    expect(await getConnection(db, 'slack')).toBeNull();
    expect((await listConnections(db)).map(c => c.connectorId)).toEqual(['jira']);
  });

  it('refuses a status outside connected, disconnected and error', async () => {
    const { db, count } = await freshStore();
    await expect(upsertConnection(db, connection({ status: 'paused' as Connection['status'] }))).rejects.toMatch(/CHECK/);
    expect(count('connections')).toBe(0);
  });
});

describe('preferences in SQLite', () => {
  it('reads back what was written, a later write of a key replacing the earlier one', async () => {
    const { db, count } = await freshStore();
    await setPreference(db, 'digestCadence', 'realtime');
    await setPreference(db, 'quietHoursEnabled', preferenceText(true));
    await setPreference(db, 'quietHoursEnabled', preferenceText(false));
    await setPreference(db, 'quietHoursStart', '');

    expect(await loadPreferences(db)).toEqual({
      ...defaultPreferences,
      digestCadence: 'realtime',
      quietHoursEnabled: false,
      quietHoursStart: '',
    });
    expect(count('preferences')).toBe(3);
  });
});

describe('the SQL stand-in', () => {
  it('binds values as the host does', async () => {
    const host = sqliteHost();
    const rows = await host.invoke('plugin:sql|select', {
      db: 'sqlite:test.db',
      query: 'SELECT typeof(?) AS a, typeof(?) AS b, typeof(?) AS c, typeof(?) AS d, typeof(?) AS e, ? AS yes',
      values: [null, 'text', true, 42, 2.5, true],
    });
    expect(rows).toEqual([{ a: 'null', b: 'text', c: 'integer', d: 'integer', e: 'real', yes: 1 }]);
  });
});
