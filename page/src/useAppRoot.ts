// The root's shared state and the actions the views ask it to carry out.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NOT_SET_UP } from './connectors/serviceSetup';
import type { AppServices } from './services';
import { sourceFor } from './sources';
import type { Database } from './store/db';
import { preferenceText } from './store/preferences';
import {
  defaultPreferences,
  type Connection,
  type Mention,
  type MentionStatus,
  type PreferenceKey,
  type Preferences,
} from './store/types';
import { keepUnchanged } from './sync/keepUnchanged';
import { reloadFromStore as reloadLists, runBackgroundPoll, runManualSync, type RootLists } from './sync/poll';
import { errorText } from './views/errorText';
import type { ConnectionActions } from './views/settings/ConnectorRow';
import type { ConnectedSource } from './views/shell/Sidebar';
import type { ViewName } from './views/shell/viewName';

/** Why Connect cannot run for a source the page has no connector for. */
export function unavailableMessage(displayName: string): string {
  return `${displayName} is not available in this version of Stillvane`;
}

type ListSetter<T> = (update: (current: T[]) => T[]) => void;

/**
 * A fresh mention list for the root: the objects already held stay for the mentions that did not
 * change, and an unchanged list leaves the state as it is, so the views redraw only what changed.
 */
const freshMentions = (list: Mention[]) => (current: Mention[]) => keepUnchanged(current, list, m => m.id);
const freshConnections = (list: Connection[]) => (current: Connection[]) =>
  keepUnchanged(current, list, c => c.connectorId);

/** The root's list setters, dropping whatever arrives once `isActive` turns false. */
function rootLists(
  setMentions: ListSetter<Mention>,
  setConnections: ListSetter<Connection>,
  isActive: () => boolean,
): RootLists {
  return {
    setMentions: list => {
      if (isActive()) setMentions(freshMentions(list));
    },
    setConnections: list => {
      if (isActive()) setConnections(freshConnections(list));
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

  const lists = useMemo(() => rootLists(setMentions, setConnections, () => mounted.current), []);

  const reloadFromStore = useCallback(() => reloadLists(services, lists), [services, lists]);

  /** Puts one value into the held preferences at once, also past any read still under way. */
  const applyPreference = useCallback(<K extends PreferenceKey>(key: K, value: Preferences[K]) => {
    for (const changed of changedDuringReads.current) changed[key] = value;
    setPreferences(current => ({ ...current, [key]: value }));
  }, []);

  /** Replaces the held preferences with the stored ones, keeping what changed meanwhile. */
  const readPreferences = useCallback(
    async (db: Database, isActive: () => boolean) => {
      const changed: Partial<Preferences> = {};
      changedDuringReads.current.add(changed);
      try {
        const stored = await services.loadPreferences(db);
        if (isActive()) setPreferences({ ...stored, ...changed });
      } finally {
        changedDuringReads.current.delete(changed);
      }
    },
    [services],
  );

  useEffect(() => {
    let cancelled = false;
    const startupLists = rootLists(setMentions, setConnections, () => !cancelled);
    (async () => {
      // Phase one: what is stored already, so the window can leave its loading state quickly.
      try {
        await readPreferences(await services.getDatabase(), () => !cancelled);
        await reloadLists(services, startupLists);
      } catch (error) {
        console.error('Failed to load local data on startup:', error);
      }
      if (!cancelled) setLoading(false);

      // Phase two, also after a failed phase one: the sources themselves.
      try {
        await services.syncAll(await services.getDatabase());
        if (!cancelled) await reloadLists(services, startupLists);
      } catch (error) {
        console.error('Background sync failed on startup:', error);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [services, readPreferences]);

  // One repeating poll for the root's whole life; the first run comes one interval after mount,
  // since the start-up sync has just run.
  useEffect(() => {
    let active = true;
    const pollLists = rootLists(setMentions, setConnections, () => active);
    const timer = setInterval(() => {
      void runBackgroundPoll(services, pollLists, () => active);
    }, services.pollIntervalMs);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [services]);

  const selectView = useCallback(
    (view: ViewName) => {
      setActiveView(view);
      setSelectedId(null);
      // A failed reload leaves the lists as they were; there is nothing for the user to do.
      reloadFromStore().catch(() => {});
      if (view === 'triage') void runManualSync(services, lists);
      // Settings shows the stored preferences each time it is opened; an unreadable store leaves
      // the held ones on screen.
      if (view === 'settings') {
        void (async () => readPreferences(await services.getDatabase(), () => mounted.current))().catch(() => {});
      }
    },
    [services, lists, reloadFromStore, readPreferences],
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

  const openMention = useCallback((mention: Mention) => setSelectedId(mention.id), []);
  const closeMention = useCallback(() => setSelectedId(null), []);

  /** Writes a status, closes the drawer and re-reads the mentions. Rejects when the write fails. */
  const setMentionStatus = useCallback(
    async (id: string, status: MentionStatus) => {
      const db = await services.getDatabase();
      await services.updateMentionStatus(db, id, status);
      setSelectedId(null);
      setMentions(freshMentions(await services.listMentions(db)));
    },
    [services],
  );

  // A failed status write leaves the drawer open and the mention as it was; the user can try again.
  const changeStatusQuietly = useCallback(
    (id: string, status: MentionStatus) =>
      setMentionStatus(id, status).catch(error => console.error('Failed to update the mention:', error)),
    [setMentionStatus],
  );
  const snooze = useCallback((id: string) => changeStatusQuietly(id, 'snoozed'), [changeStatusQuietly]);
  const dismiss = useCallback((id: string) => changeStatusQuietly(id, 'done'), [changeStatusQuietly]);

  /** Posts the reply through the mention's connector, then marks it done. A failed post rejects. */
  const sendReply = useCallback(
    async (mention: Mention, text: string) => {
      const connector = services.getConnector(mention.connectorId);
      if (connector?.sendReply) await connector.sendReply(mention, text);
      await changeStatusQuietly(mention.id, 'done');
    },
    [services, changeStatusQuietly],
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

  const selectedMention = mentions.find(m => m.id === selectedId) ?? null;

  const connectedSources: ConnectedSource[] = useMemo(
    () =>
      connections
        .filter(c => c.status === 'connected')
        .map(c => ({ id: c.connectorId, name: services.getConnector(c.connectorId)?.name ?? c.connectorId })),
    [connections, services],
  );

  return {
    mentions,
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
    setMentionStatus,
    snooze,
    dismiss,
    sendReply,
    saveName,
    changePreference,
    connectionActions,
  };
}
