// What the root needs from the rest of the page, gathered so tests can hand in fakes.
import { cancelConnect, onWaitingChange, type WaitingListener } from './connectors/connect';
import { getConnector } from './connectors/registry';
import { sourceSetup, type SourceSetup } from './connectors/serviceSetup';
import { settings } from './settings';
import type { Connector } from './connectors/types';
import { deleteConnection, getConnection, listConnections, upsertConnection } from './store/connections';
import { getDatabase, type Database } from './store/db';
import { listMentions, listNewMentionIds, updateMentionStatus } from './store/mentions';
import { loadPreferences, setPreference } from './store/preferences';
import type { Connection, Mention } from './store/types';
import { syncAll } from './sync/engine';
import { applyNotificationPolicy } from './sync/notificationPolicy';
import type { SyncServices } from './sync/poll';

/** The part of a registered connector the root uses: its name, connect and disconnect, and reply. */
export type ConnectorHandle = Pick<Connector, 'name' | 'connect' | 'disconnect'> & {
  sendReply?: (mention: Mention, text: string) => Promise<void>;
};

export type AppServices = SyncServices & {
  updateMentionStatus: (db: Database, id: string, status: Mention['status']) => Promise<void>;
  getConnection: (db: Database, connectorId: string) => Promise<Connection | null>;
  upsertConnection: (db: Database, connection: Connection) => Promise<void>;
  deleteConnection: (db: Database, connectorId: string) => Promise<void>;
  /** The connector registered under an id, if any. */
  getConnector: (id: string) => ConnectorHandle | undefined;
  /** How long the background poll waits between runs, in milliseconds. */
  pollIntervalMs: number;
  /** Whether a source can sign in at all, as the host said at start. */
  sourceSetup: (id: string) => SourceSetup;
  /** Ends a source's wait for the browser at once; its connect then fails as cancelled. */
  cancelConnect: (id: string) => Promise<void>;
  /** Tells `listener` when a source starts and stops waiting for the browser; returns the unsubscribe. */
  onWaitingChange: (listener: WaitingListener) => () => void;
};

export const defaultServices: AppServices = {
  getDatabase,
  loadPreferences,
  listMentions,
  listNewMentionIds,
  listConnections,
  setPreference,
  syncAll: db => syncAll(db),
  applyNotificationPolicy,
  now: () => new Date(),
  updateMentionStatus: (db, id, status) => updateMentionStatus(db, id, status),
  getConnection,
  upsertConnection,
  deleteConnection,
  getConnector: id => getConnector(id),
  pollIntervalMs: settings.pollIntervalMs,
  sourceSetup,
  cancelConnect: id => cancelConnect(id),
  onWaitingChange,
};
