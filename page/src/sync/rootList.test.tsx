// The root holds only the waiting mentions now, where it used to hold every stored one. Over a
// store of mixed statuses, every view must show exactly what it showed with the whole list: the
// same page is rendered once with each list and compared, and the notification policy is run on
// both.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../App';
import { defaultServices, type AppServices } from '../services';
import { createDatabaseGetter, type Database } from '../store/db';
import { rowToMention } from '../store/mapping';
import { listMentions, listNewMentionIds, upsertMentions } from '../store/mentions';
import { setPreference } from '../store/preferences';
import type { Mention, MentionStatus, Preferences, UrgencyBucket } from '../store/types';
import { mentionFixture } from '../test/fakeServices';
import { sqliteHost } from '../test/sqliteHost';
import { applyNotificationPolicy } from './notificationPolicy';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  // A local time, as the greeting and the digest slots go by the local clock.
  vi.setSystemTime(new Date(2024, 4, 1, 15, 30));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** What the root read before: every stored mention, newest first. */
const everyMention = async (db: Database) =>
  (await db.select('SELECT * FROM mentions ORDER BY created_at DESC')).map(rowToMention);

type Row = [id: string, status: MentionStatus, bucket: UrgencyBucket, threadId: string | null, createdAt: string];

// Threads with new and settled members, settled mentions newer and older than new ones, every
// bucket and status. Times are distinct: equal times may come back in either order.
const stored: Row[] = [
  ['slack-1', 'new', 'today', 'T1', '2024-05-01T09:00:00.000Z'],
  ['slack-2', 'done', 'today', 'T1', '2024-05-01T09:05:00.000Z'],
  ['slack-3', 'new', 'week', 'T1', '2024-05-01T09:10:00.000Z'],
  ['slack-4', 'new', 'overdue', 'T2', '2024-05-01T10:00:00.000Z'],
  ['slack-5', 'snoozed', 'today', 'T2', '2024-05-01T10:30:00.000Z'],
  ['slack-6', 'done', 'someday', 'T3', '2024-05-01T11:00:00.000Z'],
  ['slack-7', 'draft_ready', 'today', 'T3', '2024-05-01T11:05:00.000Z'],
  ['outlook-1', 'new', 'today', null, '2024-05-01T12:00:00.000Z'],
  ['outlook-2', 'snoozed', 'overdue', null, '2024-05-01T12:30:00.000Z'],
  ['outlook-3', 'done', 'week', null, '2024-05-01T13:00:00.000Z'],
  ['outlook-4', 'draft_ready', 'someday', null, '2024-04-30T08:00:00.000Z'],
  ['outlook-5', 'new', 'someday', null, '2024-04-29T08:00:00.000Z'],
  ['jira-1', 'new', 'overdue', null, '2024-05-01T14:00:00.000Z'],
];
const waitingCount = stored.filter(([, status]) => status === 'new').length;

const mentionOf = ([id, status, urgencyBucket, threadId, createdAt]: Row): Mention =>
  mentionFixture({
    id,
    status,
    urgencyBucket,
    createdAt,
    connectorId: id.split('-')[0],
    source: id.split('-')[0],
    contextTitle: `title of ${id}`,
    author: `author of ${id}`,
    snippet: `snippet of ${id}`,
    fullContext: `the whole of ${id}`,
    ...(threadId ? { threadId } : {}),
    ...(id === 'jira-1' ? { dueDate: 'Fri' } : {}),
  });

async function storeOfMixedStatuses() {
  const host = sqliteHost();
  const getDatabase = createDatabaseGetter(host.invoke);
  const db = await getDatabase();
  await upsertMentions(db, stored.map(mentionOf));
  await setPreference(db, 'userName', 'Ana');
  return getDatabase;
}

/** The root's services over a store of its own, reading the mention list with `list`. */
async function servicesWith(list: (db: Database) => Promise<Mention[]>): Promise<AppServices> {
  return {
    ...defaultServices,
    getDatabase: await storeOfMixedStatuses(),
    listMentions: list,
    syncAll: async () => {},
    getConnector: () => undefined,
    pollIntervalMs: 1e9,
  };
}

// The ids React makes for labels count on from one render to the next; they are not content.
const layout = () => screen.getByTestId('main-layout').innerHTML.replace(/:r\w+:/g, ':id:');

/** What the window shows, step by step: Triage, the drawer on each card, the snooze menu, a snooze, the Map. */
async function walkThrough(services: AppServices): Promise<string[]> {
  render(<AppRoot services={services} />);
  await screen.findByTestId('triage-view');
  await waitFor(() => expect(screen.getAllByTestId('mention-card')).toHaveLength(waitingCount));
  const seen = [layout()];
  for (let i = 0; i < waitingCount; i++) {
    fireEvent.click(screen.getAllByTestId('mention-card')[i]);
    seen.push(layout());
    fireEvent.click(within(screen.getByTestId('mention-drawer')).getByTestId('drawer-close'));
  }
  fireEvent.click(screen.getAllByTestId('mention-card')[1]);
  fireEvent.click(screen.getByTestId('drawer-snooze'));
  seen.push(layout());
  await act(async () => fireEvent.click(screen.getByTestId('snooze-tomorrow')));
  await waitFor(() => expect(screen.getAllByTestId('mention-card')).toHaveLength(waitingCount - 1));
  seen.push(layout());
  await act(async () => fireEvent.click(screen.getByTestId('nav-map')));
  await screen.findAllByTestId('map-card');
  seen.push(layout());
  cleanup();
  return seen;
}

describe('the waiting list in place of every stored mention', () => {
  it('shows the same Triage, counts, drawer and Map', async () => {
    const before = await walkThrough(await servicesWith(everyMention));
    const now = await walkThrough(await servicesWith(listMentions));

    expect(now).toHaveLength(before.length);
    // Compared as a flag per step: a diff of two whole pages says less than the step's number.
    expect(now.map((shown, step) => shown === before[step])).toEqual(before.map(() => true));
    expect(before[0]).toContain(`${waitingCount} things are waiting for you.`);
  });

  it.each([
    { cadence: 'realtime', lastDigestSentAt: null },
    { cadence: 'twice_daily', lastDigestSentAt: new Date(2024, 3, 28, 16, 0).toISOString() },
    { cadence: 'once_daily', lastDigestSentAt: new Date(2024, 4, 1, 0, 0).toISOString() },
  ] as const)('gives the $cadence notification the same mentions (last digest $lastDigestSentAt)', async ({ cadence, lastDigestSentAt }) => {
    const db = await (await storeOfMixedStatuses())();
    // Before the poll's sync: a snapshot that misses two of the new ones, as if they arrived in it.
    const snapshotThen = new Set([...(await listNewMentionIds(db))].filter(id => id !== 'slack-3' && id !== 'jira-1'));
    const preferences: Preferences = {
      userName: 'Ana',
      digestCadence: cadence,
      quietHoursEnabled: false,
      quietHoursStart: '21:00',
      quietHoursEnd: '08:00',
      lastDigestSentAt,
    };
    const announced = async (mentions: Mention[]) => {
      const notified: string[][] = [];
      const written: string[] = [];
      await applyNotificationPolicy(
        { preferences, mentions, snapshot: snapshotThen, now: new Date() },
        {
          setPreference: async (key, value) => void written.push(`${key}=${value}`),
          notify: async list => void notified.push(list.map(m => m.id)),
        },
      );
      return { notified, written };
    };

    const before = await announced(await everyMention(db));
    expect(await announced(await listMentions(db))).toEqual(before);
    expect(before.notified).toHaveLength(1);
  });

  it('takes the same snapshot as the whole list did', async () => {
    const db = await (await storeOfMixedStatuses())();
    const fromEveryMention = new Set((await everyMention(db)).filter(m => m.status === 'new').map(m => m.id));
    expect(await listNewMentionIds(db)).toEqual(fromEveryMention);
    expect(fromEveryMention.size).toBe(waitingCount);
  });
});
