// Settings services over an in-memory store, with every call recorded.
import { vi } from 'vitest';
import { Database } from '../store/db';
import { defaultPreferences, type Connection, type Preferences } from '../store/types';
import type { RowConnector, SettingsServices } from '../views/settings/settingsServices';

export function fakeSettingsServices(
  init: {
    preferences?: Partial<Preferences>;
    connections?: Connection[];
    connectors?: Record<string, RowConnector>;
  } = {},
) {
  const db = new Database('db-settings', async () => {
    throw 'no host in this test';
  });
  const state = {
    preferences: { ...defaultPreferences, ...init.preferences },
    /** Stored texts by key, as the preferences table holds them. */
    written: {} as Record<string, string>,
    connections: new Map((init.connections ?? []).map(c => [c.connectorId, c])),
  };
  const services = {
    getDatabase: vi.fn(async () => db),
    loadPreferences: vi.fn(async (_db: Database) => ({ ...state.preferences })),
    setPreference: vi.fn(async (_db: Database, key: keyof Preferences, value: string) => {
      state.written[key] = value;
    }),
    getConnection: vi.fn(async (_db: Database, id: string) => state.connections.get(id) ?? null),
    upsertConnection: vi.fn(async (_db: Database, connection: Connection) => {
      state.connections.set(connection.connectorId, connection);
    }),
    deleteConnection: vi.fn(async (_db: Database, id: string) => {
      state.connections.delete(id);
    }),
    now: () => new Date('2024-05-01T07:30:00.000Z'),
    getConnector: vi.fn((id: string) => init.connectors?.[id]),
  } satisfies SettingsServices;
  return { db, state, services };
}

/** A connector whose connect and disconnect are mocks; connect reports `connectedAs`. */
export function rowConnector(id: string, connectedAs = 'Acme') {
  return {
    id,
    connect: vi.fn(async () => ({ connectorId: id, connectedAs })),
    disconnect: vi.fn(async () => {}),
  };
}
