// The root's shared state and the actions the views ask it to carry out.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { AppServices } from './services';
import { defaultPreferences, type Connection, type Mention, type MentionStatus, type Preferences } from './store/types';
import { errorText } from './views/errorText';
import type { ConnectedSource } from './views/shell/Sidebar';
import type { ViewName } from './views/shell/viewName';

export function useAppRoot(services: AppServices) {
  const [mentions, setMentions] = useState<Mention[]>([]);
  const [connections, setConnections] = useState<Connection[]>([]);
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [activeView, setActiveView] = useState<ViewName>('triage');
  const [onboardingBusy, setOnboardingBusy] = useState(false);
  const [onboardingError, setOnboardingError] = useState<string | null>(null);
  const busy = useRef(false);

  const reloadFromStore = useCallback(async () => {
    const db = await services.getDatabase();
    setMentions(await services.listMentions(db));
    setConnections(await services.listConnections(db));
  }, [services]);

  const runManualSync = useCallback(async () => {
    const { syncAll } = services;
    if (!syncAll) return;
    try {
      await syncAll(await services.getDatabase());
      await reloadFromStore();
    } catch (error) {
      console.error('Sync failed:', error);
    }
  }, [services, reloadFromStore]);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const db = await services.getDatabase();
        const stored = await services.loadPreferences(db);
        if (!cancelled) setPreferences(stored);
        await reloadFromStore();
      } catch (error) {
        console.error('Failed to load local data on startup:', error);
      }
      if (cancelled) return;
      setLoading(false);

      const { syncAll } = services;
      if (!syncAll) return;
      try {
        await syncAll(await services.getDatabase());
        if (!cancelled) await reloadFromStore();
      } catch (error) {
        console.error('Background sync failed on startup:', error);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [services, reloadFromStore]);

  const selectView = useCallback(
    (view: ViewName) => {
      setActiveView(view);
      setSelectedId(null);
      // A failed reload leaves the lists as they were; there is nothing for the user to do.
      reloadFromStore().catch(() => {});
      if (view === 'triage') void runManualSync();
    },
    [reloadFromStore, runManualSync],
  );

  const showTriage = useCallback(() => setActiveView('triage'), []);

  const openMention = useCallback((mention: Mention) => setSelectedId(mention.id), []);
  const closeMention = useCallback(() => setSelectedId(null), []);

  /** Writes a status, closes the drawer and re-reads the mentions. Rejects when the write fails. */
  const setMentionStatus = useCallback(
    async (id: string, status: MentionStatus) => {
      const db = await services.getDatabase();
      await services.updateMentionStatus(db, id, status);
      setSelectedId(null);
      setMentions(await services.listMentions(db));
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
        setPreferences(current => ({ ...current, userName: name }));
      } catch (error) {
        console.error('Failed to save your name:', error);
        setOnboardingError(errorText(error, 'Something went wrong saving that — try again.'));
      } finally {
        busy.current = false;
        setOnboardingBusy(false);
      }
    },
    [services],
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
  };
}
