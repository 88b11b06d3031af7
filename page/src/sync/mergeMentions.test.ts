// @vitest-environment node
// After a run, the root reads back only the rows the run wrote or woke and merges them into the
// list it holds. Over the real schema, with a store of mixed statuses, the merged list must be
// exactly the list a whole re-read gives, whatever the run did.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createConnectorRegistry } from '../connectors/registry';
import type { Connector, RawMention } from '../connectors/types';
import { createDatabaseGetter, type Database } from '../store/db';
import { changeMentionStatus, listMentions, readMentions, upsertMentions, wakeMentions } from '../store/mentions';
import type { Mention, MentionStatus } from '../store/types';
import { mentionFixture } from '../test/fakeServices';
import { sqliteHost } from '../test/sqliteHost';
import { syncAll } from './engine';
import { mergeMentions } from './mergeMentions';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

const at = (hhmm: string) => `2024-05-01T${hhmm}:00.000Z`;

const mention = (id: string, createdAt: string, fields: Partial<Mention> = {}): Mention =>
  mentionFixture({
    id,
    connectorId: id.split('-')[0],
    source: id.split('-')[0],
    url: `https://example.test/${id}`,
    snippet: `snippet of ${id}`,
    createdAt,
    updatedAt: at('15:00'),
    ...fields,
  });

const withStatus = (id: string, createdAt: string, status: MentionStatus, fields: Partial<Mention> = {}) =>
  mention(id, createdAt, { status, ...fields });

// Every status, settled mentions newer and older than waiting ones, two snoozes (one due).
const STORED: Mention[] = [
  mention('slack-1', at('09:00')),
  withStatus('slack-2', at('09:05'), 'done'),
  mention('slack-3', at('09:10')),
  withStatus('slack-4', at('10:00'), 'snoozed', { snoozedUntil: at('11:00') }),
  withStatus('slack-5', at('10:30'), 'snoozed', { snoozedUntil: at('23:00') }),
  mention('outlook-1', at('12:00')),
  withStatus('outlook-2', at('12:30'), 'draft_ready', { draftReply: 'On it' }),
  withStatus('outlook-3', at('13:00'), 'done'),
  mention('jira-1', at('14:00')),
];

/** A connector whose fetch gives these items; an item that is an Error fails its normalize. */
function connectorOf(id: string, items: (Mention | Error)[]): Connector {
  return {
    id,
    name: id,
    connect: async () => ({ connectorId: id, connectedAs: id }),
    disconnect: async () => {},
    fetchMentions: async () => items.map((payload): RawMention<Mention | Error> => ({ connectorId: id, payload })),
    normalize: (raw: RawMention<Mention | Error>) => {
      if (raw.payload instanceof Error) throw raw.payload;
      return raw.payload;
    },
  } as Connector;
}

/**
 * One run of the connectors over the store; answers the ids the engine says it sent, after
 * checking that the rows it read back behind its writes are those ids' rows as stored now.
 */
const sync =
  (...connectors: Connector[]) =>
  async (db: Database) => {
    const registry = createConnectorRegistry();
    for (const connector of connectors) registry.registerConnector(connector);
    const { sent, stored } = await syncAll(db, registry);
    const byId = (list: Mention[]) => [...list].sort((a, b) => (a.id < b.id ? -1 : 1));
    expect(byId(await stored)).toEqual(byId(await readMentions(db, sent)));
    return sent;
  };

const withoutUrl = (m: Mention) => ({ ...m, url: undefined }) as unknown as Mention;

type Case = { name: string; run: (db: Database) => Promise<readonly string[]>; listed: string[] };

const cases: Case[] = [
  {
    name: 'new rows arrive: newer than all, between, older than all',
    run: sync(connectorOf('slack', [mention('slack-10', at('15:00')), mention('slack-11', at('11:00')), mention('slack-12', at('08:00'))])),
    listed: ['slack-10', 'jira-1', 'outlook-1', 'slack-11', 'slack-3', 'slack-1', 'slack-12'],
  },
  {
    name: 'waiting rows re-synced unchanged',
    run: sync(connectorOf('slack', [STORED[0], STORED[2]]), connectorOf('outlook', [STORED[5]])),
    listed: ['jira-1', 'outlook-1', 'slack-3', 'slack-1'],
  },
  {
    name: 'a waiting row re-synced with a text changed at its source, and a later update time',
    run: sync(connectorOf('slack', [mention('slack-3', at('09:10'), { snippet: 'edited', updatedAt: at('15:30') })])),
    listed: ['jira-1', 'outlook-1', 'slack-3', 'slack-1'],
  },
  {
    name: 'rows re-synced after being dismissed, snoozed or drafted stay out',
    run: sync(connectorOf('slack', [STORED[1], STORED[4]]), connectorOf('outlook', [STORED[6], STORED[7]])),
    listed: ['jira-1', 'outlook-1', 'slack-3', 'slack-1'],
  },
  {
    name: 'a row whose source gives another time moves to its place',
    run: sync(connectorOf('slack', [mention('slack-1', at('13:30'))])),
    listed: ['jira-1', 'slack-1', 'outlook-1', 'slack-3'],
  },
  {
    name: 'a waiting row dismissed after the run wrote it and before its row is read back',
    run: async db => {
      const ids = await sync(connectorOf('slack', [STORED[2]]))(db);
      await changeMentionStatus(db, 'slack-3', 'done');
      return ids;
    },
    listed: ['jira-1', 'outlook-1', 'slack-1'],
  },
  {
    name: 'a wake-up: the due snooze comes back, the later one stays out',
    run: async db => wakeMentions(db, new Date(at('12:00'))),
    listed: ['jira-1', 'outlook-1', 'slack-4', 'slack-3', 'slack-1'],
  },
  {
    name: 'a refused item: the rows before it are listed, it and those after are not',
    run: sync(
      connectorOf('slack', [mention('slack-20', at('16:00')), withoutUrl(mention('slack-21', at('16:10'))), mention('slack-22', at('16:20'))]),
      connectorOf('outlook', [mention('outlook-20', at('07:00'))]),
    ),
    listed: ['slack-20', 'jira-1', 'outlook-1', 'slack-3', 'slack-1', 'outlook-20'],
  },
  {
    name: 'a refused item that is stored already keeps its stored row',
    run: sync(connectorOf('slack', [withoutUrl(mention('slack-3', at('09:10'), { snippet: 'never written' }))])),
    listed: ['jira-1', 'outlook-1', 'slack-3', 'slack-1'],
  },
  {
    name: 'an item that cannot be read: the ones before it are listed',
    run: sync(connectorOf('slack', [mention('slack-30', at('14:30')), new Error('no ts'), mention('slack-31', at('14:40'))])),
    listed: ['slack-30', 'jira-1', 'outlook-1', 'slack-3', 'slack-1'],
  },
  {
    name: "a poll's wake-up and sync together",
    run: async db => [
      ...(await wakeMentions(db, new Date(at('12:00')))),
      ...(await sync(connectorOf('slack', [STORED[3], mention('slack-40', at('10:15'))]))(db)),
    ],
    listed: ['jira-1', 'outlook-1', 'slack-40', 'slack-4', 'slack-3', 'slack-1'],
  },
];

async function storeOfMixedStatuses() {
  const db = await createDatabaseGetter(sqliteHost().invoke)();
  await upsertMentions(db, STORED);
  return db;
}

describe('merging the rows a run wrote into the list held', () => {
  it.each(cases)('$name: the same list as a whole re-read', async ({ run, listed }) => {
    const db = await storeOfMixedStatuses();
    const held = await listMentions(db);

    const ids = await run(db);
    const merged = mergeMentions(held, ids, await readMentions(db, ids));

    const whole = await listMentions(db);
    expect(merged).toEqual(whole);
    expect(merged.map(m => m.id)).toEqual(listed);
  });

  it('keeps the held objects of unchanged rows, and the held list itself when nothing changed', async () => {
    const db = await storeOfMixedStatuses();
    const held = await listMentions(db);
    const same = ['slack-1', 'slack-3', 'slack-2'];
    expect(mergeMentions(held, same, await readMentions(db, same))).toBe(held);

    const ids = await sync(connectorOf('slack', [mention('slack-3', at('09:10'), { snippet: 'edited' }), STORED[0]]))(db);
    const merged = mergeMentions(held, ids, await readMentions(db, ids));
    expect(merged.map(m => m === held.find(h => h.id === m.id))).toEqual([true, true, false, true]);
  });

  it('reads the rows by key, with the ids bound, also for texts that look like SQL', async () => {
    const db = await storeOfMixedStatuses();
    const odd = mention(`slack-'); DELETE FROM mentions; --`, at('15:00'));
    await upsertMentions(db, [odd]);
    expect((await readMentions(db, [odd.id, 'slack-2', 'nowhere'])).map(m => m.id).sort()).toEqual([odd.id, 'slack-2'].sort());
    expect(await readMentions(db, [])).toEqual([]);
    expect(await listMentions(db)).toHaveLength(5);
  });
});
