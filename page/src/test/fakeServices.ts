// Root services over in-memory lists, with every call recorded.
import { vi } from 'vitest';
import type { WaitingListener } from '../connectors/connect';
import type { SourceSetup } from '../connectors/serviceSetup';
import type { AppServices, ConnectorHandle } from '../services';
import { Database } from '../store/db';
import type { MentionState } from '../store/mentions';
import type { PolicyEffects, PolicyInput } from '../sync/notificationPolicy';
import type { SyncOutcome } from '../sync/engine';
import { defaultPreferences, type Connection, type Mention, type Preferences } from '../store/types';

export function fakeServices(
  init: {
    preferences?: Partial<Preferences>;
    mentions?: Mention[];
    connections?: Connection[];
    connectors?: Record<string, FakeConnector>;
    /** How the host said each source is set up; every source is, unless named here. */
    setup?: Record<string, SourceSetup>;
  } = {},
) {
  const db = new Database('db-1', async () => {
    throw 'no host in this test';
  });
  const state = {
    mentions: init.mentions ?? [],
    connections: init.connections ?? [],
    preferences: { ...defaultPreferences, ...init.preferences },
    // What the store's version reads: a test moves it on to stand for another instance's write.
    version: 1,
  };
  const connectors = Object.fromEntries(
    Object.entries(init.connectors ?? {}).map(([id, connector]) => [id, { ...fakeConnector(id), ...connector }]),
  );
  const waitingListeners = new Set<WaitingListener>();
  /** Reports a source starting (`true`) or ending (`false`) its wait for the browser, as the host's receiver would. */
  const setWaiting = (id: string, waiting: boolean) => {
    for (const listener of [...waitingListeners]) listener(id, waiting);
  };
  const services = {
    getDatabase: vi.fn(async () => db),
    loadPreferences: vi.fn(async () => ({ ...state.preferences })),
    listMentions: vi.fn(async () => [...state.mentions]),
    listNewMentionIds: vi.fn(async () => new Set(state.mentions.filter(m => m.status === 'new').map(m => m.id))),
    readMentions: vi.fn(async (_db: Database, ids: readonly string[]) => state.mentions.filter(m => ids.includes(m.id))),
    storeVersion: vi.fn(async () => state.version),
    listConnections: vi.fn(async () => [...state.connections]),
    setPreference: vi.fn(async (_db: Database, key: keyof Preferences, value: string) => {
      (state.preferences as Record<string, unknown>)[key] = value;
    }),
    readMentionState: vi.fn(async (_db: Database, id: string): Promise<MentionState | null> => {
      const m = state.mentions.find(m => m.id === id);
      if (!m) return null;
      return {
        status: m.status,
        ...(m.snoozedUntil !== undefined ? { snoozedUntil: m.snoozedUntil } : {}),
        ...(m.draftReply !== undefined ? { draftReply: m.draftReply } : {}),
      };
    }),
    changeMentionStatus: vi.fn(async (_db: Database, id: string, status: Mention['status'], snoozedUntil?: string) => {
      state.mentions = state.mentions.map(m => {
        if (m.id !== id) return m;
        const { snoozedUntil: _wake, ...rest } = m;
        return { ...rest, status, ...(snoozedUntil !== undefined ? { snoozedUntil } : {}) };
      });
    }),
    writeMentionState: vi.fn(async (_db: Database, id: string, next: MentionState) => {
      state.mentions = state.mentions.map(m => {
        if (m.id !== id) return m;
        const { snoozedUntil: _wake, draftReply: _draft, ...rest } = m;
        return { ...rest, ...next };
      });
    }),
    saveDraft: vi.fn(async (_db: Database, id: string, text: string) => {
      state.mentions = state.mentions.map(m => {
        if (m.id !== id) return m;
        const { draftReply: _draft, ...rest } = m;
        return text === '' ? rest : { ...rest, draftReply: text };
      });
    }),
    wakeMentions: vi.fn(async (_db: Database, now: Date) => {
      const due = state.mentions.filter(
        m => m.status === 'snoozed' && m.snoozedUntil !== undefined && m.snoozedUntil <= now.toISOString(),
      );
      state.mentions = state.mentions.map(m => {
        if (!due.includes(m)) return m;
        const { snoozedUntil: _wake, ...rest } = m;
        return { ...rest, status: 'new' as const };
      });
      return due.map(m => m.id);
    }),
    nextWakeTime: vi.fn(async (_db: Database) => {
      const times = state.mentions.filter(m => m.status === 'snoozed' && m.snoozedUntil).map(m => m.snoozedUntil!);
      return times.length > 0 ? times.sort()[0] : null;
    }),
    openUrl: vi.fn(async (_url: string) => {}),
    getConnection: vi.fn(async (_db: Database, id: string) => state.connections.find(c => c.connectorId === id) ?? null),
    upsertConnection: vi.fn(async (_db: Database, connection: Connection) => {
      state.connections = [...state.connections.filter(c => c.connectorId !== connection.connectorId), connection];
    }),
    deleteConnection: vi.fn(async (_db: Database, id: string) => {
      state.connections = state.connections.filter(c => c.connectorId !== id);
    }),
    getConnector: vi.fn((id: string) => connectors[id]),
    syncAll: vi.fn(async (_db: Database): Promise<SyncOutcome | void> => {}),
    applyNotificationPolicy: vi.fn(async (_input: PolicyInput, _effects: PolicyEffects): Promise<boolean | void> => {}),
    now: () => new Date('2024-03-01T12:00:00.000Z'),
    pollIntervalMs: 300000,
    sourceSetup: vi.fn((id: string): SourceSetup => init.setup?.[id] ?? setUpSource),
    cancelConnect: vi.fn(async (_id: string) => {}),
    onWaitingChange: vi.fn((listener: WaitingListener) => {
      waitingListeners.add(listener);
      return () => {
        waitingListeners.delete(listener);
      };
    }),
    setTrayAttention: vi.fn(async (_attention: boolean) => {}),
  } satisfies AppServices;
  return { db, state, services, setWaiting };
}

const setUpSource: SourceSetup = { setUp: true, clientId: 'client-1', relayUrl: 'https://relay.test', reason: '' };

/** A registered connector as a test gives it: its name, and whichever operations the test watches. */
export type FakeConnector = Pick<ConnectorHandle, 'name'> & Partial<ConnectorHandle>;

/** A connector whose connect (reporting `connectedAs`) and disconnect are mocks. */
export function fakeConnector(id: string, connectedAs = 'Acme') {
  return {
    name: id,
    connect: vi.fn(async () => ({ connectorId: id, connectedAs })),
    disconnect: vi.fn(async () => {}),
  };
}

export function mentionFixture(fields: Partial<Mention> = {}): Mention {
  return {
    id: 'slack-1',
    connectorId: 'slack',
    source: 'slack',
    author: 'Ada',
    contextTitle: '#eng',
    snippet: 'can you look?',
    fullContext: 'can you look at the build?',
    url: 'https://example.test/p1',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-03-01T10:00:00.000Z',
    updatedAt: '2024-03-01T10:00:00.000Z',
    ...fields,
  };
}

/** A promise with its settle functions outside, to hold a call open. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
