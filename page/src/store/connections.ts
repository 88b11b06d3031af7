// Statements on the connections table.
import type { Database } from './db';
import { connectionToValues, rowToConnection } from './mapping';
import type { Connection } from './types';

export const GET_CONNECTION_SQL = 'SELECT * FROM connections WHERE connector_id = ?';
export const LIST_CONNECTIONS_SQL = 'SELECT * FROM connections';
export const UPSERT_CONNECTION_SQL =
  'INSERT OR REPLACE INTO connections (connector_id, provider, connected_as, status, connected_at) VALUES (?, ?, ?, ?, ?)';
export const DELETE_CONNECTION_SQL = 'DELETE FROM connections WHERE connector_id = ?';

/** The connection of `connectorId`, or null when there is none. */
export async function getConnection(db: Database, connectorId: string): Promise<Connection | null> {
  const rows = await db.select(GET_CONNECTION_SQL, [connectorId]);
  return rows.length > 0 ? rowToConnection(rows[0]) : null;
}

export async function listConnections(db: Database): Promise<Connection[]> {
  const rows = await db.select(LIST_CONNECTIONS_SQL, []);
  return rows.map(rowToConnection);
}

export async function upsertConnection(db: Database, connection: Connection): Promise<void> {
  await db.execute(UPSERT_CONNECTION_SQL, connectionToValues(connection));
}

export async function deleteConnection(db: Database, connectorId: string): Promise<void> {
  await db.execute(DELETE_CONNECTION_SQL, [connectorId]);
}
