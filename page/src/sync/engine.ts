// Moves what the connectors find into the store. Every run reads each source's current items
// afresh: there is no schedule here and no per-source cursor, the store is the only memory.
import { pageRegistry, type ConnectorRegistry } from '../connectors/registry';
import type { Connector } from '../connectors/types';
import type { Database } from '../store/db';
import { readMentions as storeReadMentions, upsertMentions as storeUpsertMentions } from '../store/mentions';
import type { Mention } from '../store/types';

/**
 * Writes mentions in order in one store call; when the store refuses one, those before it stay
 * written, none after it is, and it fails with the store's failure.
 */
export type UpsertMentions = (db: Database, mentions: readonly Mention[]) => Promise<void>;

/** The stored mentions of these ids, of every status. */
export type ReadMentions = (db: Database, ids: readonly string[]) => Promise<Mention[]>;

/**
 * What a run of every connector did: the ids of the mentions it sent to the store (written or
 * not: one refused, and those after it, are not), and those ids' rows as stored after its writes.
 * `stored` fails as its read failed; the run itself does not.
 */
export type SyncOutcome = { sent: readonly string[]; stored: Promise<Mention[]> };

/**
 * Runs one connector into the store. Items are written in the fetched order; the first failure
 * (fetch, normalize or store) ends the run there and is passed on, and what comes before it is
 * written. All items go to the store in one call, since a round trip per item cost more than the
 * writes themselves. The id of every item sent to the store goes into `sent` before the call, so
 * that a caller learns what may have changed even when the store refuses one of them.
 */
export async function syncConnector(
  db: Database,
  connector: Connector,
  upsertMentions: UpsertMentions = storeUpsertMentions,
  sent: string[] = [],
): Promise<void> {
  const items = await connector.fetchMentions({ connectorId: connector.id, value: null });
  const mentions: Mention[] = [];
  let unreadable: { error: unknown } | null = null;
  for (const raw of items) {
    try {
      mentions.push(connector.normalize(raw));
    } catch (error) {
      unreadable = { error };
      break;
    }
  }
  // The items before one that cannot be normalized are written all the same; a refusal among
  // them comes first in the list, so its failure is the one passed on.
  for (const mention of mentions) sent.push(mention.id);
  await upsertMentions(db, mentions);
  if (unreadable) throw unreadable.error;
}

export function connectorFailureText(id: string): string {
  return `Sync failed for connector "${id}":`;
}

/**
 * Runs every registered connector at once and waits for them all. Never fails: a connector's
 * failure is written to the console under its id and the others go on. Answers the ids of every
 * mention sent to the store and their rows as stored afterwards, which is whatever the run changed.
 *
 * The read goes out right behind the last connector's write, without waiting for that write's
 * answer: the store runs a page's calls one at a time in the order they arrive, so it reads what
 * every write of the run left, and the run ends one round trip sooner.
 */
export async function syncAll(
  db: Database,
  registry: Pick<ConnectorRegistry, 'listConnectors'> = pageRegistry,
  upsertMentions: UpsertMentions = storeUpsertMentions,
  readMentions: ReadMentions = storeReadMentions,
): Promise<SyncOutcome> {
  const sent: string[] = [];
  const connectors = registry.listConnectors();
  // The connectors that may still send something.
  let pending = connectors.length;
  let stored: Promise<Mention[]> | null = null;
  const readBack = () => {
    stored ??= readMentions(db, [...sent]);
  };
  await Promise.all(
    connectors.map(async connector => {
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        if (--pending === 0) readBack();
      };
      const writeThenFinish: UpsertMentions = (target, mentions) => {
        const written = upsertMentions(target, mentions);
        finish();
        return written;
      };
      try {
        await syncConnector(db, connector, writeThenFinish, sent);
      } catch (error) {
        console.error(connectorFailureText(connector.id), error);
      } finally {
        finish();
      }
    }),
  );
  readBack();
  const outcome: SyncOutcome = { sent, stored: stored! };
  // A caller gone by then (the root unmounted) leaves a failed read unheard.
  outcome.stored.catch(() => {});
  return outcome;
}
