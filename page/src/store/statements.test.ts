// @vitest-environment node
// The store's statements run against the real schema: the host's migrations in SQLite, with values
// bound as the host binds them.
import { describe, expect, it } from 'vitest';
import { sqliteHost } from '../test/sqliteHost';
import { deleteConnection, getConnection, listConnections, upsertConnection } from './connections';
import { createDatabaseGetter } from './db';
import { listMentions, updateMentionStatus, upsertMention } from './mentions';
import { loadPreferences, preferenceText, setPreference } from './preferences';
import { defaultPreferences, type Connection, type Mention } from './types';

async function freshStore() {
  const host = sqliteHost();
  const db = await createDatabaseGetter(host.invoke)();
  /** The stored row itself, NULLs included. */
  const row = (id: string) => host.sqlite.prepare('SELECT * FROM mentions WHERE id = ?').get(id);
  const count = (table: string) => (host.sqlite.prepare(`SELECT count(*) AS n FROM ${table}`).get() as { n: number }).n;
  return { db, row, count };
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

  it('lists every status, newest created_at first', async () => {
    const { db } = await freshStore();
    const at = (id: string, createdAt: string, status: Mention['status']) => ({ ...fetched, id, createdAt, status });
    await upsertMention(db, at('slack-1', '2024-05-01T09:00:00.000Z', 'done'));
    await upsertMention(db, at('slack-3', '2024-05-01T11:00:00.000Z', 'new'));
    await upsertMention(db, at('slack-2', '2024-05-01T10:00:00.000Z', 'snoozed'));

    expect((await listMentions(db)).map(m => [m.id, m.status])).toEqual([
      ['slack-3', 'new'],
      ['slack-2', 'snoozed'],
      ['slack-1', 'done'],
    ]);
  });

  it('a status change of an unknown id changes nothing and is not a failure', async () => {
    const { db } = await freshStore();
    await upsertMention(db, fetched);
    await updateMentionStatus(db, 'slack-missing', 'done');
    expect((await listMentions(db)).map(m => m.status)).toEqual(['new']);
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
