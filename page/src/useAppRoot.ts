// The root's shared state and the actions the views ask it to carry out.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NOT_SET_UP } from './connectors/serviceSetup';
import type { AppServices } from './services';
import { sourceFor } from './sources';
import { preferenceText } from './store/preferences';
import type { MentionState } from './store/mentions';
import {
  defaultPreferences,
  type Connection,
  type Mention,
  type PreferenceKey,
  type Preferences,
} from './store/types';
import { keepUnchanged } from './sync/keepUnchanged';
import { mergeMentions } from './sync/mergeMentions';
import {
  beginStartupReads,
  changedBy,
  refreshFromStore,
  refreshMentions,
  reloadFromStore as reloadLists,
  runBackgroundPoll,
  runManualSync,
  runWakeUp,
  takeStartupLists,
  type RootLists,
  type SyncServices,
} from './sync/poll';
import { errorText } from './views/errorText';
import type { ConnectionActions } from './views/settings/ConnectorRow';
import type { ConnectedSource } from './views/shell/Sidebar';
import type { ViewName } from './views/shell/viewName';
import { localTimeZone, wakeText } from './views/snooze/presets';
import { BUCKETS } from './views/triage/TriageView';

/** Why Connect cannot run for a source the page has no connector for. */
export function unavailableMessage(displayName: string): string {
  return `${displayName} is not available in this version of Stillvane`;
}

/** The longest the wake timer sleeps before it looks at the wall clock again. */
export const WAKE_CHECK_MS = 60_000;

/** How long a toast stands, and its undo with it. */
export const TOAST_MS = 8000;

/** The toast at the bottom of the window: what was done, and whether it can be undone. */
export type Toast = { key: number; text: string; undo: boolean; failed: boolean };

type UndoRecord = {
  id: string;
  /** The mention as the list held it before the action, and as the action left it. */
  before: Mention;
  after: Mention;
  /** The action's store write, answering the state it replaced. */
  write: Promise<MentionState>;
  toastKey: number;
};

type StatusChange = {
  kind: 'dismiss' | 'snooze' | 'move';
  state: Omit<MentionState, 'draftReply'>;
  text: string;
  failure: string;
};

/** The three fields the user's actions change, as they stand on a mention. */
function stateOf(mention: Mention): MentionState {
  const state: MentionState = { status: mention.status };
  if (mention.snoozedUntil !== undefined) state.snoozedUntil = mention.snoozedUntil;
  if (mention.draftReply !== undefined) state.draftReply = mention.draftReply;
  return state;
}

/** The mention with exactly these three fields; an absent one is left out. */
function withState(mention: Mention, state: MentionState): Mention {
  const { snoozedUntil: _wake, draftReply: _draft, ...rest } = mention;
  return { ...rest, ...stateOf({ ...rest, ...state } as Mention) };
}

/**
 * The list with `mention` at its place by time, newest first. Among mentions of the same time it
 * goes before those named in `followers` (the ones it stood before when it left), else after them.
 */
function placeByTime(list: readonly Mention[], mention: Mention, followers: ReadonlySet<string> = new Set()): Mention[] {
  const at = list.findIndex(
    m => m.createdAt < mention.createdAt || (m.createdAt === mention.createdAt && followers.has(m.id)),
  );
  return at < 0 ? [...list, mention] : [...list.slice(0, at), mention, ...list.slice(at)];
}

/** The mention after `id` in the order Triage shows them (most urgent section first), or null. */
function nextInTriage(list: readonly Mention[], id: string): Mention | null {
  const order = BUCKETS.flatMap(({ bucket }) => list.filter(m => m.status === 'new' && m.urgencyBucket === bucket));
  const at = order.findIndex(m => m.id === id);
  return at < 0 ? null : (order[at + 1] ?? null);
}

type ListSetter<T> = (update: (current: T[]) => T[]) => void;

/** How long `painted` waits for frames at most: a hidden window gets none. */
const PAINT_WAIT_MS = 100;

/**
 * Settles once the state set before it has been drawn: at the second animation frame from now
 * (React renders the update before the first), or after PAINT_WAIT_MS when no frame comes.
 */
function painted(): Promise<void> {
  return new Promise(resolve => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

/**
 * A fresh mention list for the root: the objects already held stay for the mentions that did not
 * change, and an unchanged list leaves the state as it is, so the views redraw only what changed.
 */
const freshMentions = (list: Mention[]) => (current: Mention[]) => keepUnchanged(current, list, m => m.id);
const freshConnections = (list: Connection[]) => (current: Connection[]) =>
  keepUnchanged(current, list, c => c.connectorId);

/**
 * Whether the root's mention list is what the store holds. The root is the page's only writer of
 * mentions and every write goes into its list (an action at once, a run's rows by `mergeMentions`),
 * so after one whole read the list stays current and a choice of view need not read it again.
 * Whatever may have written without the list being told (a failed read after a run) clears it.
 * Another instance of the app on the same file writes behind the root's back: the store's version
 * as it stood before the last whole read (`version`) tells when it has, and the version read since
 * (`seen`) is what the next whole read takes on.
 */
type Currency = { current: boolean; version?: number; seen?: number };

/** The root's list setters, dropping whatever arrives once `isActive` turns false. */
function rootLists(
  setMentions: ListSetter<Mention>,
  setConnections: ListSetter<Connection>,
  isActive: () => boolean,
  held: () => Mention[],
  currency: Currency,
  storeVersion: SyncServices['storeVersion'],
): RootLists {
  return {
    setMentions: list => {
      if (!isActive()) return;
      setMentions(freshMentions(list));
      currency.current = true;
      currency.version = currency.seen;
    },
    setConnections: list => {
      if (isActive()) setConnections(freshConnections(list));
    },
    mergeMentions: (ids, rows) => {
      if (isActive()) setMentions(current => mergeMentions(current, ids, rows));
      return mergeMentions(held(), ids, rows);
    },
    isCurrent: () => currency.current,
    markStale: () => {
      currency.current = false;
    },
    changedElsewhere: async db => {
      if (!storeVersion) return false;
      const seen = await storeVersion(db);
      currency.seen = seen;
      return seen !== currency.version;
    },
    noteStoreVersion: version => {
      currency.seen = version;
    },
  };
}

export function useAppRoot(services: AppServices) {
  // The mentions the views show, as listMentions reads them: the waiting ones, newest first.
  const [mentions, setMentions] = useState<Mention[]>([]);
  const [connections, setConnections] = useState<Connection[]>([]);
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  // The mention the drawer shows, which may be one the list does not hold (one found by search,
  // whatever its status): kept here while its drawer is open.
  const [opened, setOpened] = useState<Mention | null>(null);
  const [snoozeMenuFor, setSnoozeMenuFor] = useState<string | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [activeView, setActiveView] = useState<ViewName>('triage');
  const [onboardingBusy, setOnboardingBusy] = useState(false);
  const [onboardingError, setOnboardingError] = useState<string | null>(null);
  const busy = useRef(false);
  // One record per read of the stored preferences under way, collecting what is changed meanwhile:
  // the read finishes later than the change and must not undo it.
  const changedDuringReads = useRef(new Set<Partial<Preferences>>());

  // Set while the root is mounted, so that a reload or sync finishing after unmount is dropped.
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The mentions whose action or undo is still being written, as the action left them. A list read
  // from the store meanwhile may predate the write; these stand in it over what it says of them.
  const pendingWrites = useRef(new Map<string, Mention>());
  // For each mention taken out of the list, the ones it stood before, so that it goes back to the
  // same place among mentions of the same time.
  const followersOf = useRef(new Map<string, Set<string>>());
  const setFromStore: ListSetter<Mention> = useCallback(update => {
    setMentions(current => {
      const next = update(current);
      const pending = pendingWrites.current;
      if (pending.size === 0) return next;
      let list = next.flatMap(m => {
        const held = pending.get(m.id);
        return held === undefined ? [m] : held.status === 'new' ? [held] : [];
      });
      for (const held of pending.values()) {
        if (held.status === 'new' && !list.some(m => m.id === held.id)) {
          list = placeByTime(list, held, followersOf.current.get(held.id));
        }
      }
      return list;
    });
  }, []);

  // The list as last rendered, for a run that merges rows into it and judges the result at once.
  const heldMentions = useRef<Mention[]>(mentions);
  heldMentions.current = mentions;
  const held = useCallback(() => heldMentions.current, []);
  const currency = useRef<Currency>({ current: false }).current;

  // The root's lists for a run that stops delivering once `isActive` turns false.
  const listsWhile = useCallback(
    (isActive: () => boolean) => rootLists(setFromStore, setConnections, isActive, held, currency, services.storeVersion),
    [setFromStore, held, currency, services.storeVersion],
  );
  const lists = useMemo(() => listsWhile(() => mounted.current), [listsWhile]);

  const reloadFromStore = useCallback(() => reloadLists(services, lists), [services, lists]);

  /** Puts one value into the held preferences at once, also past any read still under way. */
  const applyPreference = useCallback(<K extends PreferenceKey>(key: K, value: Preferences[K]) => {
    for (const changed of changedDuringReads.current) changed[key] = value;
    setPreferences(current => ({ ...current, [key]: value }));
  }, []);

  /**
   * Replaces the held preferences with the stored ones `read` answers, keeping what changed from
   * now until then.
   */
  const readPreferences = useCallback(async (read: Promise<Preferences>, isActive: () => boolean) => {
    const changed: Partial<Preferences> = {};
    changedDuringReads.current.add(changed);
    try {
      const stored = await read;
      if (isActive()) setPreferences({ ...stored, ...changed });
    } finally {
      changedDuringReads.current.delete(changed);
    }
  }, []);

  // The mentions back from a snooze that the notification policy has not announced yet.
  const woken = useRef(new Set<string>());

  useEffect(() => {
    let cancelled = false;
    const startupLists = listsWhile(() => !cancelled);
    (async () => {
      // Phase one: what is stored already, so the window can leave its loading state quickly.
      try {
        // Begun before the root was drawn when the page could (see readAhead), else now.
        const reads = services.startupReads?.() ?? beginStartupReads(services);
        await readPreferences(reads.preferences, () => !cancelled);
        // What woke while the app was not running is in the first list.
        try {
          for (const id of await reads.woken) woken.current.add(id);
        } catch (error) {
          console.error('Wake-up failed on startup:', error);
        }
        await takeStartupLists(reads, startupLists);
      } catch (error) {
        console.error('Failed to load local data on startup:', error);
      }
      if (!cancelled) setLoading(false);

      // Phase two, also after a failed phase one: the sources themselves. Its re-read waits for
      // the first list to be drawn, so that a sync over at once does not delay that.
      try {
        const shown = painted();
        const db = await services.getDatabase();
        const written = await services.syncAll(db);
        await shown;
        if (!cancelled) {
          await refreshMentions(services, db, startupLists, changedBy(written));
          startupLists.setConnections(await services.listConnections(db));
        }
      } catch (error) {
        console.error('Background sync failed on startup:', error);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [services, readPreferences, listsWhile]);

  // One repeating poll for the root's whole life; the first run comes one interval after mount,
  // since the start-up sync has just run.
  useEffect(() => {
    let active = true;
    const pollLists = listsWhile(() => active);
    const timer = setInterval(() => {
      void runBackgroundPoll(services, pollLists, () => active, woken.current);
    }, services.pollIntervalMs);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [services, listsWhile]);

  // One timer for the earliest wake time. A timer sleeps through a suspend and may fire late or
  // not at all, so it never waits longer than a minute, and every tick, return to the window and
  // change of the wake times checks the wall clock again.
  const wakeTimer = useRef<{ check: () => void }>({ check: () => {} });
  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let running: Promise<void> | null = null;
    let again = false;
    const wakeLists = listsWhile(() => active);

    const arm = (next: string | null) => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (next === null || !active) return;
      const delay = Math.min(Math.max(Date.parse(next) - services.now().getTime(), 0), WAKE_CHECK_MS);
      timer = setTimeout(() => {
        timer = null;
        check();
      }, delay);
    };
    const checkOnce = async () => {
      const db = await services.getDatabase();
      let next = await services.nextWakeTime(db);
      // A wake-up that woke something may leave later ones due as well; one that woke nothing
      // (a refused write) is tried again on the next tick, not at once.
      while (active && next !== null && Date.parse(next) <= services.now().getTime()) {
        if ((await runWakeUp(services, wakeLists, woken.current, () => active)) === 0) break;
        next = await services.nextWakeTime(db);
      }
      arm(next);
    };
    const check = () => {
      if (running) {
        again = true;
        return;
      }
      running = (async () => {
        do {
          again = false;
          try {
            await checkOnce();
          } catch (error) {
            console.error('Failed to read the wake times:', error);
          }
        } while (again && active);
        running = null;
      })();
    };
    wakeTimer.current = { check };
    const onReturn = () => {
      if (document.visibilityState !== 'hidden') check();
    };
    document.addEventListener('visibilitychange', onReturn);
    window.addEventListener('focus', onReturn);
    check();
    return () => {
      active = false;
      if (timer !== null) clearTimeout(timer);
      wakeTimer.current = { check: () => {} };
      document.removeEventListener('visibilitychange', onReturn);
      window.removeEventListener('focus', onReturn);
    };
  }, [services, listsWhile]);

  const selectView = useCallback(
    (view: ViewName) => {
      setActiveView(view);
      setSelectedId(null);
      setOpened(null);
      setSnoozeMenuFor(null);
      // The mention list is read again only when it may not be what the store holds; the
      // connections, which Settings writes without telling the root, always are. A failed reload
      // leaves the lists as they were; there is nothing for the user to do.
      const shown = refreshFromStore(services, lists);
      shown.catch(() => {});
      if (view === 'triage') void runManualSync(services, lists, shown);
      // Settings shows the stored preferences each time it is opened; an unreadable store leaves
      // the held ones on screen.
      if (view === 'settings') {
        const read = (async () => services.loadPreferences(await services.getDatabase()))();
        readPreferences(read, () => mounted.current).catch(() => {});
      }
    },
    [services, lists, readPreferences],
  );

  /** Shows the new value at once and stores it; a failed write is not reported, the value stays shown. */
  const changePreference = useCallback(
    <K extends PreferenceKey>(key: K, value: Preferences[K]) => {
      applyPreference(key, value);
      void (async () => {
        await services.setPreference(await services.getDatabase(), key, preferenceText(value));
      })().catch(() => {});
    },
    [services, applyPreference],
  );

  // What a Settings row asks of the store and the connectors. Each answers with the source's
  // connection as stored afterwards, and rejects with the failure of the step that failed.
  const connectionActions: ConnectionActions = useMemo(() => {
    const registered = (id: string) => {
      const connector = services.getConnector(id);
      if (!connector) throw new Error(unavailableMessage(sourceFor(id)?.name ?? id));
      return connector;
    };
    return {
      read: async id => services.getConnection(await services.getDatabase(), id),
      setup: id => services.sourceSetup(id),
      connect: async id => {
        // The row offers no Connect then; a sign-in with no real client id could only fail.
        if (!services.sourceSetup(id).setUp) throw new Error(NOT_SET_UP);
        const connector = registered(id);
        const db = await services.getDatabase();
        const result = await connector.connect();
        await services.upsertConnection(db, {
          connectorId: id,
          provider: id,
          connectedAs: result.connectedAs,
          status: 'connected',
          connectedAt: services.now().toISOString(),
        });
        return services.getConnection(db, id);
      },
      disconnect: async id => {
        const connector = registered(id);
        const db = await services.getDatabase();
        await connector.disconnect();
        await services.deleteConnection(db, id);
        return services.getConnection(db, id);
      },
      cancel: id => services.cancelConnect(id),
      onWaitingChange: listener => services.onWaitingChange(listener),
    };
  }, [services]);

  const showTriage = useCallback(() => setActiveView('triage'), []);

  // Read by the actions, which run between renders (a key press right after a click).
  const latest = useRef({ mentions, opened, selectedId });
  latest.current = { mentions, opened, selectedId };

  const find = useCallback((id: string): Mention | null => {
    const { mentions: listed, opened: shown } = latest.current;
    return listed.find(m => m.id === id) ?? (shown?.id === id ? shown : null);
  }, []);

  const openMention = useCallback((mention: Mention, _options?: { focus?: 'reply' }) => {
    // The drawer always opens with the reply box focused; the option is there for callers that
    // want to say so. A mention from the list is shown while the list holds it; one from
    // elsewhere (a search) is held here while its drawer is open.
    setOpened(latest.current.mentions.some(m => m.id === mention.id) ? null : mention);
    setSelectedId(mention.id);
    setSnoozeMenuFor(null);
  }, []);
  const closeMention = useCallback(() => {
    setSelectedId(null);
    setOpened(null);
    setSnoozeMenuFor(null);
  }, []);

  const openSnoozeMenu = useCallback(
    (id: string) => {
      const mention = find(id);
      if (!mention) return;
      if (latest.current.selectedId !== id) openMention(mention);
      setSnoozeMenuFor(id);
    },
    [find, openMention],
  );
  const closeSnoozeMenu = useCallback(() => setSnoozeMenuFor(null), []);

  const openUrl = useCallback(
    (mention: Mention) => {
      services.openUrl(mention.url).catch(error => console.error('Failed to open the link:', error));
    },
    [services],
  );

  /** The open drawer's way to write its typed reply at once; App hands it to the drawer. */
  const draftFlush = useRef<(() => void) | null>(null);

  // The one toast standing, with the undo of the action it reports.
  const undoable = useRef<UndoRecord | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const toastSerial = useRef(0);
  const clearToastTimer = () => {
    if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    toastTimer.current = null;
  };
  const startToastTimer = useCallback((key: number) => {
    clearToastTimer();
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      if (undoable.current?.toastKey === key) undoable.current = null;
      setToast(current => (current?.key === key ? null : current));
    }, TOAST_MS);
  }, []);
  const showToast = useCallback(
    (text: string, undo: UndoRecord | null, failed = false) => {
      const key = ++toastSerial.current;
      undoable.current = undo ? { ...undo, toastKey: key } : null;
      setToast({ key, text, undo: undo !== null, failed });
      startToastTimer(key);
    },
    [startToastTimer],
  );
  useEffect(() => clearToastTimer, []);
  /** While the pointer or the focus is on the toast it stays; leaving it gives it its time again. */
  const holdToast = useCallback(
    (held: boolean) => {
      if (held) clearToastTimer();
      else if (toast) startToastTimer(toast.key);
    },
    [toast, startToastTimer],
  );
  const dismissToast = useCallback(() => {
    clearToastTimer();
    undoable.current = null;
    setToast(null);
  }, []);


  /** Puts the mention into the root's list in its place, or takes it out when it is no longer new. */
  const placeInList = useCallback((mention: Mention) => {
    setMentions(current => {
      const at = current.findIndex(m => m.id === mention.id);
      if (at >= 0) followersOf.current.set(mention.id, new Set(current.slice(at + 1).map(m => m.id)));
      const without = at >= 0 ? [...current.slice(0, at), ...current.slice(at + 1)] : current;
      if (mention.status !== 'new') return without;
      if (at >= 0) return [...current.slice(0, at), mention, ...current.slice(at + 1)];
      return placeByTime(without, mention, followersOf.current.get(mention.id));
    });
    setOpened(current => (current?.id === mention.id ? mention : current));
  }, []);

  /**
   * Done, Snooze and Move to Triage: the list changes at once, the store is written behind it, and
   * the toast offers the undo. From the drawer, Done and Snooze go on to the next mention in the
   * order Triage shows them. A refused write puts the mention back and says so in the toast.
   */
  const changeStatus = useCallback(
    (id: string, change: StatusChange): Promise<void> => {
      // What the drawer holds unwritten is part of the state this action replaces.
      draftFlush.current?.();
      const mention = find(id);
      if (!mention) return Promise.resolve();
      const after: Mention = withState(mention, { ...change.state, draftReply: mention.draftReply });
      const { mentions: listed, selectedId: shown } = latest.current;
      if (change.kind !== 'move' && shown === id) {
        const next = nextInTriage(listed, id);
        setSnoozeMenuFor(null);
        if (next) {
          setOpened(next);
          setSelectedId(next.id);
        } else {
          setOpened(null);
          setSelectedId(null);
        }
      }
      placeInList(after);
      pendingWrites.current.set(id, after);

      const write = (async () => {
        const db = await services.getDatabase();
        // The stored state, not the held one: a draft written a moment ago is part of it.
        const previous = (await services.readMentionState(db, id)) ?? stateOf(mention);
        await services.changeMentionStatus(db, id, change.state.status, change.state.snoozedUntil);
        return previous;
      })();
      const record: UndoRecord = { id, before: mention, after, write, toastKey: 0 };
      showToast(change.text, record);
      const settled = () => {
        if (pendingWrites.current.get(id) === after) pendingWrites.current.delete(id);
      };
      write.then(settled, settled);
      write.then(
        () => {
          if (change.state.snoozedUntil !== undefined) wakeTimer.current.check();
        },
        error => {
          console.error('Failed to update the mention:', error);
          if (!mounted.current) return;
          placeInList(mention);
          // Only the toast that offered this action's undo gives way to the failure.
          if (undoable.current === null || undoable.current.write === write) {
            showToast(`${change.failure}: ${errorText(error, 'the store refused the change')}`, null, true);
          }
        },
      );
      return write.then(
        () => {},
        () => {},
      );
    },
    [services, find, placeInList, showToast],
  );

  const dismiss = useCallback(
    (id: string) => changeStatus(id, { kind: 'dismiss', state: { status: 'done' }, text: 'Dismissed', failure: 'Could not dismiss' }),
    [changeStatus],
  );
  const snooze = useCallback(
    (id: string, until: Date) =>
      changeStatus(id, {
        kind: 'snooze',
        state: { status: 'snoozed', snoozedUntil: until.toISOString() },
        text: `Snoozed until ${wakeText(until, services.now(), localTimeZone())}`,
        failure: 'Could not snooze',
      }),
    [changeStatus, services],
  );
  const moveToTriage = useCallback(
    (id: string) => changeStatus(id, { kind: 'move', state: { status: 'new' }, text: 'Moved to Triage', failure: 'Could not move to Triage' }),
    [changeStatus],
  );

  /** Writes back what the last action changed, while its toast stands; the mention returns to its place. */
  const undo = useCallback(() => {
    const record = undoable.current;
    if (!record) return Promise.resolve();
    dismissToast();
    placeInList(record.before);
    pendingWrites.current.set(record.id, record.before);
    return (async () => {
      try {
        const previous = await record.write;
        const db = await services.getDatabase();
        await services.writeMentionState(db, record.id, previous);
        placeInList(withState(record.before, previous));
        wakeTimer.current.check();
      } catch (error) {
        console.error('Failed to undo:', error);
        if (!mounted.current) return;
        // The action itself failed: its own toast says so and the mention is back already.
        if (await record.write.then(() => false, () => true)) return;
        placeInList(record.after);
        showToast(`Could not undo: ${errorText(error, 'the store refused the change')}`, null, true);
      } finally {
        if (pendingWrites.current.get(record.id) === record.before) pendingWrites.current.delete(record.id);
      }
    })();
  }, [services, placeInList, dismissToast, showToast]);

  /** Posts the reply through the mention's connector, then marks it done and drops its draft. A failed post rejects. */
  const sendReply = useCallback(
    async (mention: Mention, text: string) => {
      const connector = services.getConnector(mention.connectorId);
      if (connector?.sendReply) await connector.sendReply(mention, text);
      const current = find(mention.id) ?? mention;
      if (latest.current.selectedId === mention.id) closeMention();
      const sent = withState(current, { status: 'done' });
      placeInList(sent);
      pendingWrites.current.set(mention.id, sent);
      try {
        const db = await services.getDatabase();
        await services.writeMentionState(db, mention.id, { status: 'done' });
        showToast('Reply sent', null);
      } catch (error) {
        console.error('Failed to mark the answered mention done:', error);
        if (!mounted.current) return;
        placeInList(current);
        showToast(`Reply sent, but it could not be marked done: ${errorText(error, 'the store refused the change')}`, null, true);
      } finally {
        if (pendingWrites.current.get(mention.id) === sent) pendingWrites.current.delete(mention.id);
      }
    },
    [services, find, closeMention, placeInList, showToast],
  );

  /** Keeps the reply being typed, in the held mention at once and in the store behind it. */
  const saveDraft = useCallback(
    async (id: string, text: string) => {
      const apply = (m: Mention): Mention => {
        const { draftReply: _old, ...rest } = m;
        return text === '' ? rest : { ...rest, draftReply: text };
      };
      setMentions(current => current.map(m => (m.id === id ? apply(m) : m)));
      setOpened(current => (current?.id === id ? apply(current) : current));
      try {
        await services.saveDraft(await services.getDatabase(), id, text);
      } catch (error) {
        // The held list shows a draft the store may not have.
        currency.current = false;
        console.error('Failed to keep the draft reply:', error);
      }
    },
    [services, currency],
  );

  const saveName = useCallback(
    async (name: string) => {
      if (busy.current) return;
      busy.current = true;
      setOnboardingBusy(true);
      setOnboardingError(null);
      try {
        const db = await services.getDatabase();
        await services.setPreference(db, 'userName', name);
        applyPreference('userName', name);
      } catch (error) {
        console.error('Failed to save your name:', error);
        setOnboardingError(errorText(error, 'Something went wrong saving that — try again.'));
      } finally {
        busy.current = false;
        setOnboardingBusy(false);
      }
    },
    [services, applyPreference],
  );

  // The list the views get: the waiting mentions, and the one the drawer shows while it is open.
  const shownMentions = useMemo(
    () =>
      opened !== null && opened.id === selectedId && !mentions.some(m => m.id === opened.id)
        ? placeByTime(mentions, opened)
        : mentions,
    [mentions, opened, selectedId],
  );
  const selectedMention = shownMentions.find(m => m.id === selectedId) ?? null;

  const connectedSources: ConnectedSource[] = useMemo(
    () =>
      connections
        .filter(c => c.status === 'connected')
        .map(c => ({ id: c.connectorId, name: services.getConnector(c.connectorId)?.name ?? c.connectorId })),
    [connections, services],
  );

  return {
    mentions: shownMentions,
    connections,
    preferences,
    loading,
    activeView,
    selectedMention,
    connectedSources,
    onboardingBusy,
    onboardingError,
    reloadFromStore,
    selectView,
    showTriage,
    openMention,
    closeMention,
    openSnoozeMenu,
    closeSnoozeMenu,
    snoozeMenuFor,
    snooze,
    dismiss,
    moveToTriage,
    undo,
    toast,
    holdToast,
    dismissToast,
    openUrl,
    sendReply,
    saveDraft,
    draftFlush,
    saveName,
    changePreference,
    connectionActions,
  };
}
