// The runs the root starts — after a choice of Triage and on the poll timer — and the re-read of
// the root's lists that ends each of them.
import type { Database } from '../store/db';
import type { Connection, Mention, PreferenceKey, Preferences } from '../store/types';
import type { SyncOutcome } from './engine';
import type { PolicyEffects, PolicyInput } from './notificationPolicy';

/** What the runs need from the store, the engine and the notification policy. */
export type SyncServices = {
  getDatabase: () => Promise<Database>;
  /** The mentions the views show: the new ones, newest first. */
  listMentions: (db: Database) => Promise<Mention[]>;
  /** The ids of the mentions whose status is new. */
  listNewMentionIds: (db: Database) => Promise<Set<string>>;
  /** The stored mentions of these ids, of every status; unknown ids give none. */
  readMentions: (db: Database, ids: readonly string[]) => Promise<Mention[]>;
  /** Changes when another connection commits to the store; this page's writes leave it as it is. */
  storeVersion?: (db: Database) => Promise<number>;
  listConnections: (db: Database) => Promise<Connection[]>;
  loadPreferences: (db: Database) => Promise<Preferences>;
  setPreference: (db: Database, key: PreferenceKey, value: string) => Promise<void>;
  /**
   * One run of every registered connector into the store; never fails. Answers what it sent and
   * those rows as stored, or nothing when that is not known (then the whole list is read).
   */
  syncAll: (db: Database) => Promise<SyncOutcome | void>;
  /** Answers whether the woken mentions it was given are dealt with (see the policy). */
  applyNotificationPolicy: (input: PolicyInput, effects: PolicyEffects) => Promise<boolean | void>;
  /** The clock the notification policy judges quiet hours and digest slots by, and wake times. */
  now: () => Date;
  /** Returns the snoozed mentions whose wake time has come to new; answers their ids. */
  wakeMentions: (db: Database, now: Date) => Promise<string[]>;
  /** The earliest wake time still to come (or passed and not yet woken), or null. */
  nextWakeTime: (db: Database) => Promise<string | null>;
};

/**
 * Where fresh lists go: the root's state. A holder that can take the changed rows alone says so
 * with `isCurrent`; one without it is given whole lists.
 */
export type RootLists = {
  /** A whole list as read: from then on the held list is what the store holds. */
  setMentions: (mentions: Mention[]) => void;
  setConnections: (connections: Connection[]) => void;
  /**
   * Puts the stored state of the mentions named in `ids` (`rows`: those still stored) into the
   * held list; answers the list as it then stands.
   */
  mergeMentions?: (ids: readonly string[], rows: Mention[]) => Mention[];
  /** Whether the held list is what the store holds, bar the writes the holder has been told of. */
  isCurrent?: () => boolean;
  /** Something may have been written that the held list does not show: the next choice re-reads it. */
  markStale?: () => void;
  /**
   * Whether someone other than this page (a second instance on the same file) may have written
   * the store since the held list was last read whole; also notes the store as it stands for the
   * whole read that follows a yes.
   */
  changedElsewhere?: (db: Database) => Promise<boolean>;
  /**
   * Notes the store's version as read just before a whole read of the list made without asking
   * `changedElsewhere` (the start-up's, begun before the root was drawn).
   */
  noteStoreVersion?: (version: number | undefined) => void;
};

/** Re-reads the mention list, then the connection list, into the root. Failures are the caller's. */
export async function reloadFromStore(services: SyncServices, lists: RootLists): Promise<void> {
  const db = await services.getDatabase();
  await lists.changedElsewhere?.(db);
  lists.setMentions(await services.listMentions(db));
  lists.setConnections(await services.listConnections(db));
}

/**
 * As reloadFromStore, except that a mention list held current (every write of this page went
 * into it, and no one else has written the store) is not read again. Failures are the caller's.
 */
export async function refreshFromStore(services: SyncServices, lists: RootLists): Promise<void> {
  const db = await services.getDatabase();
  // Asked in any case: a yes also notes the store as it stands for the read below.
  const elsewhere = await lists.changedElsewhere?.(db);
  if (!lists.isCurrent?.() || elsewhere !== false) lists.setMentions(await services.listMentions(db));
  lists.setConnections(await services.listConnections(db));
}

/**
 * The reads that open the root: the preferences, the wake-up of what woke while the app was not
 * running, and the lists as they then stand. Each has its own failure.
 */
export type StartupReads = {
  preferences: Promise<Preferences>;
  /** The ids of the mentions the wake-up returned to new. */
  woken: Promise<string[]>;
  /** The store's version as it stood before the mention list was read. */
  version: Promise<number | undefined>;
  mentions: Promise<Mention[]>;
  connections: Promise<Connection[]>;
};

/**
 * Starts the start-up reads, all at once rather than each waiting for the one before: the host
 * answers them while the page draws. Only the list waits, for the wake-up, so that what woke is in
 * it.
 */
export function beginStartupReads(services: SyncServices): StartupReads {
  const db = services.getDatabase();
  const woken = db.then(d => services.wakeMentions(d, services.now()));
  const woke = woken.then(
    () => db,
    () => db,
  );
  const version = woke.then(d => services.storeVersion?.(d));
  const mentions = version.then(() => db).then(d => services.listMentions(d));
  const reads: StartupReads = {
    preferences: db.then(d => services.loadPreferences(d)),
    woken,
    version,
    mentions,
    connections: db.then(d => services.listConnections(d)),
  };
  // Their failures are reported where they are awaited; one the start never awaits (it stops at an
  // earlier one) is no unhandled rejection.
  for (const read of Object.values(reads)) read.catch(() => {});
  return reads;
}

/** Puts the lists of the start-up reads into the root. Failures are the caller's. */
export async function takeStartupLists(reads: StartupReads, lists: RootLists): Promise<void> {
  lists.noteStoreVersion?.(await reads.version);
  lists.setMentions(await reads.mentions);
  lists.setConnections(await reads.connections);
}

/** The mentions a run changed: their ids, and their rows as stored if already read. */
export type Changed = { ids: readonly string[]; stored?: Promise<Mention[]> };

/** What a sync changed, with the mentions woken before it (whose rows it did not read). */
export function changedBy(outcome: SyncOutcome | void, woken: readonly string[] = []): Changed | undefined {
  if (!outcome) return undefined;
  if (woken.length === 0) return { ids: outcome.sent, stored: outcome.stored };
  return { ids: [...woken, ...outcome.sent] };
}

/**
 * Brings the root's mention list up to date after a run that changed the mentions `changed`
 * names: only those rows are read, by key (or taken as the run read them), and merged into the
 * list held, so the read costs what the run changed and not what the store holds. With nothing
 * known of the run, or a held list that is not current (its first read failed), the whole list is
 * read instead. Answers the list as it now stands; a failure leaves the held list marked stale
 * and is the caller's.
 */
export async function refreshMentions(
  services: SyncServices,
  db: Database,
  lists: RootLists,
  changed: Changed | undefined,
): Promise<Mention[]> {
  try {
    // Asked every time: a yes also notes the store as it stands for the whole read below.
    const elsewhere = await lists.changedElsewhere?.(db);
    if (changed && lists.mergeMentions && lists.isCurrent?.() && !elsewhere) {
      const rows = await (changed.stored ?? services.readMentions(db, changed.ids));
      return lists.mergeMentions(changed.ids, rows);
    }
    const mentions = await services.listMentions(db);
    lists.setMentions(mentions);
    return mentions;
  } catch (error) {
    lists.markStale?.();
    throw error;
  }
}

/**
 * The sync the user asks for by choosing Triage: every connector, then fresh lists. The re-read
 * waits for `shown` as well (the choice's own re-read, handed to the root): a sync that finds
 * nothing is over at once, and a second copy of a long list read, parsed and compared meanwhile
 * would hold up the drawing of the first. A failed `shown` is its own caller's.
 */
export async function runManualSync(
  services: SyncServices,
  lists: RootLists,
  shown: Promise<unknown> = Promise.resolve(),
): Promise<void> {
  try {
    const db = await services.getDatabase();
    const written = await services.syncAll(db);
    await shown.catch(() => {});
    await refreshMentions(services, db, lists, changedBy(written));
    lists.setConnections(await services.listConnections(db));
  } catch (error) {
    console.error('Sync failed:', error);
  }
}

/**
 * Wakes the snoozed mentions whose time has come, adding their ids to `woken`, the mentions back
 * from a snooze that are still to be announced.
 */
export async function wakeDue(services: SyncServices, db: Database, woken: Set<string>): Promise<string[]> {
  const ids = await services.wakeMentions(db, services.now());
  for (const id of ids) woken.add(id);
  return ids;
}

/** Lets the policy announce what it will; the woken mentions it deals with leave `woken`. */
async function announce(
  services: SyncServices,
  db: Database,
  mentions: Mention[],
  snapshot: ReadonlySet<string>,
  woken: Set<string>,
  isActive: () => boolean,
): Promise<void> {
  // The root's own preferences are left alone: Settings may have changed the stored ones.
  const preferences = await services.loadPreferences(db);
  if (!isActive()) return;
  // Taken out while the policy runs, so that a wake-up and a poll running at once announce each
  // woken mention once; what the policy does not deal with goes back for the next run.
  const given = new Set(woken);
  woken.clear();
  let settled: boolean | void = false;
  try {
    settled = await services.applyNotificationPolicy(
      { preferences, mentions, snapshot, now: services.now(), woken: given },
      { setPreference: (key, value) => services.setPreference(db, key, value) },
    );
  } finally {
    if (settled !== true) for (const id of given) woken.add(id);
  }
}

/**
 * The wake timer's run: wakes what is due and, when anything woke, puts the fresh list in place
 * and lets the policy announce the woken mentions as it would new arrivals. Answers how many woke;
 * a failure is logged and counts none.
 */
export async function runWakeUp(
  services: SyncServices,
  lists: RootLists,
  woken: Set<string>,
  isActive: () => boolean = () => true,
): Promise<number> {
  try {
    const db = await services.getDatabase();
    const ids = await wakeDue(services, db, woken);
    if (ids.length === 0 || !isActive()) return ids.length;
    const mentions = await refreshMentions(services, db, lists, { ids });
    if (!isActive()) return ids.length;
    await announce(services, db, mentions, await services.listNewMentionIds(db), woken, isActive);
    return ids.length;
  } catch (error) {
    lists.markStale?.();
    console.error('Wake-up failed:', error);
    return 0;
  }
}

/**
 * The timer's run: wakes what is due, remembers which mentions were new, syncs, puts fresh lists
 * in place and lets the notification policy decide what to announce. `isActive` turning false
 * (the root is gone) stops the poll before it touches the root or announces anything.
 */
export async function runBackgroundPoll(
  services: SyncServices,
  lists: RootLists,
  isActive: () => boolean = () => true,
  woken: Set<string> = new Set(),
): Promise<void> {
  try {
    const db = await services.getDatabase();
    // Before the snapshot, so that the sync finds them new; `woken` makes them count as arrived.
    const wokeNow = await wakeDue(services, db, woken);
    // Read from the store, not from the root's list: a run still writing when the poll starts has
    // stored mentions that list does not hold yet, and they must not count as arriving now.
    const snapshot = await services.listNewMentionIds(db);
    const written = await services.syncAll(db);
    if (!isActive()) return;

    // The list the policy judges is the root's, with what this poll woke and wrote.
    const mentions = await refreshMentions(services, db, lists, changedBy(written, wokeNow));
    const connections = await services.listConnections(db);
    if (!isActive()) return;
    lists.setConnections(connections);
    await announce(services, db, mentions, snapshot, woken, isActive);
  } catch (error) {
    // What woke or was written may not be in the held list.
    lists.markStale?.();
    console.error('Background poll failed:', error);
  }
}
