// Statements on the preferences table.
import type { Database } from './db';
import { rowsToPreferences } from './mapping';
import type { PreferenceKey, Preferences } from './types';

export const LOAD_PREFERENCES_SQL = 'SELECT key, value FROM preferences';
export const SET_PREFERENCE_SQL = 'INSERT OR REPLACE INTO preferences (key, value) VALUES (?, ?)';

export async function loadPreferences(db: Database): Promise<Preferences> {
  return rowsToPreferences(await db.select(LOAD_PREFERENCES_SQL, []));
}

/** Stores one preference; the caller turns the value into its text form first. */
export async function setPreference(db: Database, key: PreferenceKey, value: string): Promise<void> {
  await db.execute(SET_PREFERENCE_SQL, [key, value]);
}

/** The stored text of a preference value: booleans as "true"/"false", everything else as text. */
export function preferenceText(value: Preferences[PreferenceKey]): string {
  return String(value);
}
