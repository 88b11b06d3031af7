import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createConnectorRegistry } from '../connectors/registry';
import type { Connector, RawMention } from '../connectors/types';
import { Database } from '../store/db';
import { UPSERT_MENTION_SQL } from '../store/mentions';
import type { InvokeHost, SqlValue } from '../store/invokeHost';
import type { Mention } from '../store/types';
import { deferred, mentionFixture } from '../test/fakeServices';
import { recordingHost } from '../test/recordingHost';
import { syncAll } from './engine';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

type Payload = { n: number };

function fakeConnector(
  id: string,
  fetch: () => Promise<RawMention<Payload>[]>,
  normalize: (raw: RawMention<Payload>) => Mention = raw =>
    mentionFixture({ id: `${id}-${raw.payload.n}`, connectorId: id, source: id }),
) {
  return {
    id,
    name: id,
    connect: async () => ({ connectorId: id, connectedAs: id }),
    disconnect: async () => {},
    fetchMentions: vi.fn(fetch),
    normalize: vi.fn(normalize),
  } satisfies Connector<Payload>;
}

const items = (id: string, count: number): RawMention<Payload>[] =>
  Array.from({ length: count }, (_, i) => ({ connectorId: id, payload: { n: i + 1 } }));

/**
 * A database over a host that stores mentions by id and refuses the ids in `refused`, one at a
 * time or many in one call, stopping at the first refused one as the host does.
 */
function storeRefusing(refused: Record<string, string> = {}) {
  const stored: string[] = [];
  const write = (values: SqlValue[]) => {
    const id = values[0] as string;
    if (id in refused) throw refused[id];
    stored.push(id);
  };
  const host = recordingHost((cmd, args) => {
    if (args.query !== UPSERT_MENTION_SQL) throw `unexpected ${cmd}`;
    if (cmd === 'plugin:sql|execute') {
      write(args.values);
      return [1, 0];
    }
    if (cmd !== 'plugin:sql|execute_batch') throw `unexpected ${cmd}`;
    const lists = args.values as SqlValue[][];
    for (const [index, values] of lists.entries()) {
      try {
        write(values);
      } catch (error) {
        return { ran: index, refused: { index, error } };
      }
    }
    return { ran: lists.length, refused: null };
  });
  return { db: new Database('db-1', host.invoke), stored, calls: host.calls };
}

function registryOf(...connectors: Connector<Payload>[]) {
  const registry = createConnectorRegistry();
  for (const c of connectors) registry.registerConnector(c as Connector);
  return registry;
}

describe('syncAll', () => {
  it('stores what one connector found although another fails, with one console line naming the failed one', async () => {
    const failure = new Error('invalid_auth');
    const slack = fakeConnector('slack', async () => {
      throw failure;
    });
    const outlook = fakeConnector('outlook', async () => items('outlook', 2));
    const { db, stored } = storeRefusing();

    await syncAll(db, registryOf(slack, outlook));

    expect(stored).toEqual(['outlook-1', 'outlook-2']);
    expect(consoleError).toHaveBeenCalledExactlyOnceWith('Sync failed for connector "slack":', failure);
    expect(outlook.fetchMentions).toHaveBeenCalledWith({ connectorId: 'outlook', value: null });
  });

  it.each([
    {
      where: 'the store refuses the third item',
      refused: { 'slack-3': 'NOT NULL constraint failed: mentions.url' } as Record<string, string>,
      normalize: undefined,
      error: 'NOT NULL constraint failed: mentions.url',
    },
    {
      where: 'the third item cannot be normalized',
      refused: {} as Record<string, string>,
      normalize: (raw: RawMention<Payload>) => {
        if (raw.payload.n === 3) throw new TypeError('no ts');
        return mentionFixture({ id: `slack-${raw.payload.n}` });
      },
      error: new TypeError('no ts'),
    },
  ])('keeps items one and two and writes none after when $where', async ({ refused, normalize, error }) => {
    const slack = fakeConnector('slack', async () => items('slack', 5), normalize);
    const jira = fakeConnector('jira', async () => items('jira', 1));
    const { db, stored } = storeRefusing(refused);

    await syncAll(db, registryOf(slack, jira));

    expect(stored.filter(id => id.startsWith('slack-'))).toEqual(['slack-1', 'slack-2']);
    expect(stored).toContain('jira-1');
    expect(consoleError).toHaveBeenCalledExactlyOnceWith('Sync failed for connector "slack":', error);
  });

  it('starts every connector without waiting for the one before, and returns once all have finished', async () => {
    const slackFetch = deferred<RawMention<Payload>[]>();
    const slack = fakeConnector('slack', () => slackFetch.promise);
    const outlook = fakeConnector('outlook', async () => items('outlook', 1));
    const { db, stored } = storeRefusing();

    let finished = false;
    const run = syncAll(db, registryOf(slack, outlook)).then(() => (finished = true));
    await vi.waitFor(() => expect(stored).toEqual(['outlook-1']));
    expect(slack.fetchMentions).toHaveBeenCalled();
    expect(finished).toBe(false);

    slackFetch.resolve(items('slack', 1));
    await run;
    expect(stored).toEqual(['outlook-1', 'slack-1']);
  });

  it('writes the items in the order fetched, in one store call per connector', async () => {
    const slack = fakeConnector('slack', async () => items('slack', 3));
    const outlook = fakeConnector('outlook', async () => items('outlook', 2));
    const jira = fakeConnector('jira', async () => []);
    const { db, stored, calls } = storeRefusing();

    await syncAll(db, registryOf(slack, outlook, jira));

    expect(stored.filter(id => id.startsWith('slack-'))).toEqual(['slack-1', 'slack-2', 'slack-3']);
    expect(stored.filter(id => id.startsWith('outlook-'))).toEqual(['outlook-1', 'outlook-2']);
    // A connector with nothing to write makes no call at all; the rows sent are read back last.
    expect(calls.map(c => c.cmd)).toEqual(['plugin:sql|execute_batch', 'plugin:sql|execute_batch', 'plugin:sql|select']);
  });

  it('reads back every id sent right behind the last write, before any write is answered', async () => {
    const posted: string[] = [];
    const writes = deferred<void>();
    const invoke = (async (cmd: string, args: { values: unknown[] }) => {
      if (cmd === 'plugin:sql|select') {
        posted.push(`read ${(JSON.parse(args.values[0] as string) as string[]).sort().join(' ')}`);
        return [];
      }
      posted.push(`write ${(args.values as unknown[][]).length}`);
      await writes.promise;
      return { ran: args.values.length, refused: null };
    }) as unknown as InvokeHost;
    const failure = new Error('invalid_auth');
    const run = syncAll(
      new Database('db-1', invoke),
      registryOf(
        fakeConnector('slack', async () => items('slack', 2)),
        fakeConnector('jira', async () => {
          throw failure;
        }),
        fakeConnector('outlook', async () => items('outlook', 1)),
      ),
    );

    await vi.waitFor(() => expect(posted).toHaveLength(3));
    expect(posted).toEqual(['write 2', 'write 1', 'read outlook-1 slack-1 slack-2']);
    writes.resolve();
    expect([...(await run).sent].sort()).toEqual(['outlook-1', 'slack-1', 'slack-2']);
  });

  it('finishes quietly when no connector holds a token', async () => {
    const { db, stored } = storeRefusing();
    await syncAll(db, registryOf(fakeConnector('slack', async () => []), fakeConnector('jira', async () => [])));
    expect(stored).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
  });
});
