// Moves what the connectors find into the store. Every run reads each source's current items
// afresh: there is no schedule here and no per-source cursor, the store is the only memory.
import { pageRegistry, type ConnectorRegistry } from '../connectors/registry';
import type { Connector } from '../connectors/types';
import type { Database } from '../store/db';
import { upsertMention as storeUpsertMention } from '../store/mentions';
import type { Mention } from '../store/types';

export type UpsertMention = (db: Database, mention: Mention) => Promise<void>;

/**
 * Runs one connector into the store. Items are written one after another in the fetched order;
 * the first failure (fetch, normalize or store) ends the run there and is passed on, and what was
 * written before it stays.
 */
export async function syncConnector(
  db: Database,
  connector: Connector,
  upsertMention: UpsertMention = storeUpsertMention,
): Promise<void> {
  const items = await connector.fetchMentions({ connectorId: connector.id, value: null });
  for (const raw of items) {
    await upsertMention(db, connector.normalize(raw));
  }
}

export function connectorFailureText(id: string): string {
  return `Sync failed for connector "${id}":`;
}

/**
 * Runs every registered connector at once and waits for them all. Never fails: a connector's
 * failure is written to the console under its id and the others go on.
 */
export async function syncAll(
  db: Database,
  registry: Pick<ConnectorRegistry, 'listConnectors'> = pageRegistry,
  upsertMention: UpsertMention = storeUpsertMention,
): Promise<void> {
  await Promise.all(
    registry.listConnectors().map(async connector => {
      try {
        await syncConnector(db, connector, upsertMention);
      } catch (error) {
        console.error(connectorFailureText(connector.id), error);
      }
    }),
  );
}
