// What the root needs from the rest of the page, gathered so tests can hand in fakes.
import { cancelConnect, onWaitingChange, type WaitingListener } from './connectors/connect';
import { getConnector } from './connectors/registry';
import { sourceSetup, type SourceSetup } from './connectors/serviceSetup';
import { settings } from './settings';
import type { Connector } from './connectors/types';
import { deleteConnection, getConnection, listConnections, upsertConnection } from './store/connections';
import { getDatabase, type Database } from './store/db';
import {
  changeMentionStatus,
  listMentions,
  listNewMentionIds,
  nextWakeTime,
  readMentionState,
  readMentions,
  storeVersion,
  saveDraft,
  wakeMentions,
  writeMentionState,
  type MentionState,
} from './store/mentions';
import { invokeHost } from './store/invokeHost';
import { loadPreferences, setPreference } from './store/preferences';
import type { Connection, Mention } from './store/types';
import { syncAll } from './sync/engine';
import { applyNotificationPolicy } from './sync/notificationPolicy';
import { beginStartupReads, type StartupReads, type SyncServices } from './sync/poll';
import { defaultDesktopServices, type DesktopServices } from './useDesktop';

/** The part of a registered connector the root uses: its name, connect and disconnect, and reply. */
export type ConnectorHandle = Pick<Connector, 'name' | 'connect' | 'disconnect'> & {
  sendReply?: (mention: Mention, text: string) => Promise<void>;
};

export type AppServices = SyncServices & {
  /** The mention's status, wake time and draft as stored, or null for an unknown id. */
  readMentionState: (db: Database, id: string) => Promise<MentionState | null>;
  /** Writes the status and the wake time (absent: none), leaving the draft. */
  changeMentionStatus: (db: Database, id: string, status: Mention['status'], snoozedUntil?: string) => Promise<void>;
  /** Writes exactly the status, wake time and draft given; absent ones become none. */
  writeMentionState: (db: Database, id: string, state: MentionState) => Promise<void>;
  /** Keeps the reply being written as the mention's draft; an empty text keeps none. */
  saveDraft: (db: Database, id: string, text: string) => Promise<void>;
  /** Opens a link in the user's browser. */
  openUrl: (url: string) => Promise<void>;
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
  /** The start-up reads begun before the root was drawn, handed to the first caller only. */
  startupReads?: () => StartupReads | null;
} & DesktopServices;

// Begun by readAhead, taken by the root's start.
let readsAhead: StartupReads | null = null;

export const defaultServices: AppServices = {
  getDatabase,
  loadPreferences,
  listMentions,
  listNewMentionIds,
  readMentions,
  storeVersion,
  listConnections,
  setPreference,
  syncAll: db => syncAll(db),
  applyNotificationPolicy,
  now: () => new Date(),
  wakeMentions: (db, now) => wakeMentions(db, now),
  nextWakeTime,
  readMentionState,
  changeMentionStatus: (db, id, status, snoozedUntil) => changeMentionStatus(db, id, status, snoozedUntil),
  writeMentionState: (db, id, state) => writeMentionState(db, id, state),
  saveDraft: (db, id, text) => saveDraft(db, id, text),
  openUrl: async url => {
    await invokeHost('plugin:opener|open_url', { url });
  },
  getConnection,
  upsertConnection,
  deleteConnection,
  getConnector: id => getConnector(id),
  pollIntervalMs: settings.pollIntervalMs,
  sourceSetup,
  cancelConnect: id => cancelConnect(id),
  onWaitingChange,
  setTrayAttention: defaultDesktopServices.setTrayAttention,
  startupReads: () => {
    const reads = readsAhead;
    readsAhead = null;
    return reads;
  },
};


/**
 * Starts the root's start-up reads at once, before anything is drawn: the host opens the store and
 * answers them while the page sets itself up and lays out its first screen.
 */
export function readAhead(): void {
  readsAhead = beginStartupReads(defaultServices);
}
