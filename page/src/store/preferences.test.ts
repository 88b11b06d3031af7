import { describe, expect, it } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { Database } from './db';
import { loadPreferences, preferenceText, setPreference } from './preferences';
import { defaultPreferences } from './types';

const rows = (entries: Record<string, string>) => Object.entries(entries).map(([key, value]) => ({ key, value }));

async function load(stored: Record<string, string>) {
  const host = recordingHost(() => rows(stored));
  const prefs = await loadPreferences(new Database('db-1', host.invoke));
  expect(host.calls[0].args).toMatchObject({ query: 'SELECT key, value FROM preferences', values: [] });
  return prefs;
}

describe('loadPreferences', () => {
  it('gives exactly the defaults when nothing is stored', async () => {
    expect(await load({})).toEqual(defaultPreferences);
  });

  it('takes stored texts unvalidated and ignores unknown keys', async () => {
    expect(
      await load({
        userName: 'Ana María',
        digestCadence: 'hourly',
        quietHoursStart: '',
        quietHoursEnd: '07:30',
        lastDigestSentAt: '2024-03-01T09:00:00.000Z',
        theme: 'dark',
      }),
    ).toEqual({
      userName: 'Ana María',
      digestCadence: 'hourly',
      quietHoursEnabled: true,
      quietHoursStart: '',
      quietHoursEnd: '07:30',
      lastDigestSentAt: '2024-03-01T09:00:00.000Z',
    });
  });

  it.each([
    { stored: 'true', enabled: true },
    { stored: 'false', enabled: false },
    { stored: 'TRUE', enabled: false },
    { stored: 'True', enabled: false },
    { stored: '', enabled: false },
    { stored: '1', enabled: false },
  ])('quietHoursEnabled stored as "$stored" reads $enabled', async ({ stored, enabled }) => {
    expect((await load({ quietHoursEnabled: stored })).quietHoursEnabled).toBe(enabled);
  });
});

describe('setPreference', () => {
  it('replaces the key\'s row with the text form of the value', async () => {
    const host = recordingHost(() => [1, 1]);
    await setPreference(new Database('db-1', host.invoke), 'quietHoursEnabled', preferenceText(false));
    expect(host.calls[0].args).toEqual({
      db: 'db-1',
      query: 'INSERT OR REPLACE INTO preferences (key, value) VALUES (?, ?)',
      values: ['quietHoursEnabled', 'false'],
    });
  });
});
