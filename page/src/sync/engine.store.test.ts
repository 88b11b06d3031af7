// @vitest-environment node
// The engine over the real schema: what a refused or unreadable item leaves stored, and the
// console line it gives, when a connector's items go to the store in one call.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createConnectorRegistry } from '../connectors/registry';
import type { Connector, RawMention } from '../connectors/types';
import { createDatabaseGetter } from '../store/db';
import { upsertMention } from '../store/mentions';
import type { Mention } from '../store/types';
import { mentionFixture } from '../test/fakeServices';
import { sqliteHost } from '../test/sqliteHost';
import { syncAll } from './engine';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

type Payload = { n: number };

const numbered = (id: string, n: number) =>
  mentionFixture({ id: `${id}-${n}`, connectorId: id, source: id, url: `https://example.test/${id}/${n}` });

/** A connector of `count` items whose item `n` normalizes to `broken(n)` when that gives one. */
function connectorOf(id: string, count: number, broken: (n: number) => Mention | undefined = () => undefined) {
  return {
    id,
    name: id,
    connect: async () => ({ connectorId: id, connectedAs: id }),
    disconnect: async () => {},
    fetchMentions: async () =>
      Array.from({ length: count }, (_, i): RawMention<Payload> => ({ connectorId: id, payload: { n: i + 1 } })),
    normalize: (raw: RawMention<Payload>) => broken(raw.payload.n) ?? numbered(id, raw.payload.n),
  } satisfies Connector<Payload>;
}

async function store() {
  const host = sqliteHost();
  const calls: string[] = [];
  const db = await createDatabaseGetter(async (cmd, args) => {
    calls.push(cmd);
    return host.invoke(cmd, args);
  })();
  const ids = (prefix: string) =>
    (host.sqlite.prepare('SELECT id FROM mentions WHERE id LIKE ? ORDER BY rowid').all(`${prefix}-%`) as { id: string }[]).map(
      r => r.id,
    );
  return { db, ids, calls };
}

const ids = (id: string, from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `${id}-${from + i}`);

describe('a connector whose items go to the store in one call', () => {
  it('with a refused 7th of 20 leaves exactly 6 written and logs the line a write of the 7th alone gives', async () => {
    const withoutUrl = { ...numbered('slack', 7), url: undefined } as unknown as Mention;
    // Today's line: the failure of writing that one item by itself.
    const alone = await store();
    const failure = await upsertMention(alone.db, withoutUrl).then(() => 'written', (error: unknown) => error);
    expect(failure).toMatch(/NOT NULL constraint failed: mentions\.url/);

    const { db, ids: stored, calls } = await store();
    const registry = createConnectorRegistry();
    registry.registerConnector(connectorOf('slack', 20, n => (n === 7 ? withoutUrl : undefined)) as Connector);
    registry.registerConnector(connectorOf('outlook', 20) as Connector);

    await syncAll(db, registry);

    expect(stored('slack')).toEqual(ids('slack', 1, 6));
    expect(stored('outlook')).toEqual(ids('outlook', 1, 20));
    expect(consoleError).toHaveBeenCalledExactlyOnceWith('Sync failed for connector "slack":', failure);
    expect(calls.filter(cmd => cmd === 'plugin:sql|execute_batch')).toHaveLength(2);
  });

  const unreadableError = new TypeError('no ts');
  const refusal = expect.stringMatching(/CHECK constraint failed/);

  it.each([
    { where: 'the 7th cannot be normalized', unreadable: 7, refused: 0, written: 6, logged: unreadableError },
    { where: 'the 4th is refused and the 7th cannot be normalized', unreadable: 7, refused: 4, written: 3, logged: refusal },
    { where: 'the 7th cannot be normalized and the 9th would be refused', unreadable: 7, refused: 9, written: 6, logged: unreadableError },
  ])('when $where, the earlier failure is the one logged', async ({ unreadable, refused, written, logged }) => {
    const { db, ids: stored } = await store();
    const registry = createConnectorRegistry();
    registry.registerConnector(
      connectorOf('slack', 20, n => {
        if (n === unreadable) throw unreadableError;
        return n === refused ? ({ ...numbered('slack', n), status: 'archived' } as unknown as Mention) : undefined;
      }) as Connector,
    );

    await syncAll(db, registry);

    expect(stored('slack')).toEqual(ids('slack', 1, written));
    expect(consoleError).toHaveBeenCalledExactlyOnceWith('Sync failed for connector "slack":', logged);
  });
});
