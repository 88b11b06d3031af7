// What the Settings view needs from the store and the connectors, gathered so tests can hand in fakes.
import { getConnector } from '../../connectors/registry';
import type { Connector } from '../../connectors/types';
import { deleteConnection, getConnection, upsertConnection } from '../../store/connections';
import { getDatabase, type Database } from '../../store/db';
import { loadPreferences, setPreference } from '../../store/preferences';
import type { Connection, PreferenceKey, Preferences } from '../../store/types';

/** The part of a connector a row drives. */
export type RowConnector = Pick<Connector, 'id' | 'connect' | 'disconnect'>;

export type ConnectionStore = {
  getDatabase: () => Promise<Database>;
  getConnection: (db: Database, connectorId: string) => Promise<Connection | null>;
  upsertConnection: (db: Database, connection: Connection) => Promise<void>;
  deleteConnection: (db: Database, connectorId: string) => Promise<void>;
  /** The moment a connection is recorded as made. */
  now: () => Date;
};

export type SettingsServices = ConnectionStore & {
  loadPreferences: (db: Database) => Promise<Preferences>;
  setPreference: (db: Database, key: PreferenceKey, value: string) => Promise<void>;
  /** The connector registered under an id, if any. */
  getConnector: (id: string) => RowConnector | undefined;
};

export const defaultSettingsServices: SettingsServices = {
  getDatabase,
  getConnection,
  upsertConnection,
  deleteConnection,
  now: () => new Date(),
  loadPreferences,
  setPreference,
  getConnector: id => getConnector(id),
};
