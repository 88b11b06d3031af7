// What the root needs from the rest of the page, gathered so tests can hand in fakes.
import { getConnector } from './connectors/registry';
import { listConnections } from './store/connections';
import { getDatabase, type Database } from './store/db';
import { listMentions, updateMentionStatus } from './store/mentions';
import { loadPreferences, setPreference } from './store/preferences';
import type { Mention } from './store/types';

/** The part of a registered connector the root uses: its display name and reply operation. */
export type ConnectorHandle = {
  name: string;
  sendReply?: (mention: Mention, text: string) => Promise<void>;
};

export type AppServices = {
  getDatabase: () => Promise<Database>;
  loadPreferences: typeof loadPreferences;
  listMentions: typeof listMentions;
  listConnections: typeof listConnections;
  setPreference: typeof setPreference;
  updateMentionStatus: (db: Database, id: string, status: Mention['status']) => Promise<void>;
  /** The connector registered under an id, if any. */
  getConnector: (id: string) => ConnectorHandle | undefined;
  /**
   * One sync of every registered connector into the store. While it is absent the root does
   * not sync: the start-up sync and the sync on choosing Triage are skipped.
   */
  syncAll?: (db: Database) => Promise<void>;
};

export const defaultServices: AppServices = {
  getDatabase,
  loadPreferences,
  listMentions,
  listConnections,
  setPreference,
  updateMentionStatus: (db, id, status) => updateMentionStatus(db, id, status),
  getConnector: id => getConnector(id),
};
