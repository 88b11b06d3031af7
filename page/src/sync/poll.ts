// The runs the root starts — after a choice of Triage and on the poll timer — and the re-read of
// the root's lists that ends each of them.
import type { Database } from '../store/db';
import type { Connection, Mention, PreferenceKey, Preferences } from '../store/types';
import type { PolicyEffects, PolicyInput } from './notificationPolicy';

/** What the runs need from the store, the engine and the notification policy. */
export type SyncServices = {
  getDatabase: () => Promise<Database>;
  /** The mentions the views show: the new ones, newest first. */
  listMentions: (db: Database) => Promise<Mention[]>;
  /** The ids of the mentions whose status is new. */
  listNewMentionIds: (db: Database) => Promise<Set<string>>;
  listConnections: (db: Database) => Promise<Connection[]>;
  loadPreferences: (db: Database) => Promise<Preferences>;
  setPreference: (db: Database, key: PreferenceKey, value: string) => Promise<void>;
  /** One run of every registered connector into the store; never fails. */
  syncAll: (db: Database) => Promise<void>;
  applyNotificationPolicy: (input: PolicyInput, effects: PolicyEffects) => Promise<void>;
  /** The clock the notification policy judges quiet hours and digest slots by. */
  now: () => Date;
};

/** Where fresh lists go: the root's state. */
export type RootLists = {
  setMentions: (mentions: Mention[]) => void;
  setConnections: (connections: Connection[]) => void;
};

/** Re-reads the mention list, then the connection list, into the root. Failures are the caller's. */
export async function reloadFromStore(services: SyncServices, lists: RootLists): Promise<void> {
  const db = await services.getDatabase();
  lists.setMentions(await services.listMentions(db));
  lists.setConnections(await services.listConnections(db));
}

/** The sync the user asks for by choosing Triage: every connector, then fresh lists. */
export async function runManualSync(services: SyncServices, lists: RootLists): Promise<void> {
  try {
    await services.syncAll(await services.getDatabase());
    await reloadFromStore(services, lists);
  } catch (error) {
    console.error('Sync failed:', error);
  }
}

/**
 * The timer's run: remembers which mentions were new, syncs, puts fresh lists in place and lets
 * the notification policy decide what to announce. `isActive` turning false (the root is gone)
 * stops the poll before it touches the root or announces anything.
 */
export async function runBackgroundPoll(
  services: SyncServices,
  lists: RootLists,
  isActive: () => boolean = () => true,
): Promise<void> {
  try {
    const db = await services.getDatabase();
    // Read from the store, not from the root's list: a run still writing when the poll starts has
    // stored mentions that list does not hold yet, and they must not count as arriving now.
    const snapshot = await services.listNewMentionIds(db);
    await services.syncAll(db);
    if (!isActive()) return;

    const mentions = await services.listMentions(db);
    if (isActive()) lists.setMentions(mentions);
    const connections = await services.listConnections(db);
    if (isActive()) lists.setConnections(connections);
    // The root's own preferences are left alone: Settings may have changed the stored ones.
    const preferences = await services.loadPreferences(db);
    if (!isActive()) return;

    await services.applyNotificationPolicy(
      { preferences, mentions, snapshot, now: services.now() },
      { setPreference: (key, value) => services.setPreference(db, key, value) },
    );
  } catch (error) {
    console.error('Background poll failed:', error);
  }
}
