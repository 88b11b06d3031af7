import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { defaultPreferences, type Mention, type Preferences } from '../store/types';
import {
  applyNotificationPolicy,
  dueDigestSlot,
  isQuietHours,
  notifyNewMentions,
  type PageNotification,
} from './notificationPolicy';

// Node's process, to pin the local time zone, without Node's whole type package.
declare const process: { env: Record<string, string | undefined> };

// A zone west of UTC: local evenings fall on the next UTC day, so a mix-up of local and UTC
// dates or hours shows. May is daylight time there: 09:00 local is 13:00Z, 16:00 local is 20:00Z.
const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'America/New_York';
  expect(new Date(2024, 4, 1).getTimezoneOffset()).toBe(240);
});
afterAll(() => {
  process.env.TZ = savedTz;
});

/** A local time on 1 May 2024 ("HH:MM"), or on another day of the month. */
const at = (time: string, day = 1) => {
  const [hours, minutes, seconds = 0] = time.split(':').map(Number);
  return new Date(2024, 4, day, hours, minutes, seconds);
};

const NINE_TODAY = '2024-05-01T13:00:00.000Z';
const FOUR_PM_TODAY = '2024-05-01T20:00:00.000Z';
const FOUR_PM_YESTERDAY = '2024-04-30T20:00:00.000Z';
const NINE_YESTERDAY = '2024-04-30T13:00:00.000Z';

const quiet = (quietHoursStart: string, quietHoursEnd: string, quietHoursEnabled = true) => ({
  quietHoursEnabled,
  quietHoursStart,
  quietHoursEnd,
});

describe('isQuietHours', () => {
  it.each([
    { window: quiet('21:00', '08:00'), time: '20:59', quiet: false },
    { window: quiet('21:00', '08:00'), time: '21:00', quiet: true },
    { window: quiet('21:00', '08:00'), time: '23:00', quiet: true },
    { window: quiet('21:00', '08:00'), time: '00:00', quiet: true },
    { window: quiet('21:00', '08:00'), time: '07:59:59', quiet: true },
    { window: quiet('21:00', '08:00'), time: '08:00', quiet: false },
    { window: quiet('21:00', '08:00', false), time: '23:00', quiet: false },
    { window: quiet('08:00', '10:00'), time: '07:59', quiet: false },
    { window: quiet('08:00', '10:00'), time: '08:00', quiet: true },
    { window: quiet('08:00', '10:00'), time: '09:59', quiet: true },
    { window: quiet('08:00', '10:00'), time: '10:00', quiet: false },
    { window: quiet('09:00', '09:00'), time: '09:00', quiet: false },
    { window: quiet('09:00', '09:00'), time: '03:00', quiet: false },
    // Missing parts count as zero: "" is midnight, "22" is 22:00.
    { window: quiet('', '06:00'), time: '00:00', quiet: true },
    { window: quiet('', '06:00'), time: '06:00', quiet: false },
    { window: quiet('22', '7'), time: '06:59', quiet: true },
    { window: quiet('22', '7'), time: '21:59', quiet: false },
  ])(
    '$window.quietHoursStart–$window.quietHoursEnd (on: $window.quietHoursEnabled) at $time → $quiet',
    ({ window, time, quiet }) => {
      expect(isQuietHours(window, at(time))).toBe(quiet);
    },
  );
});

describe('dueDigestSlot', () => {
  it.each([
    { cadence: 'realtime', last: null, time: '09:03', due: null },
    { cadence: 'twice_daily', last: null, time: '08:59', due: null },
    { cadence: 'twice_daily', last: null, time: '09:00', due: NINE_TODAY },
    { cadence: 'twice_daily', last: null, time: '09:03', due: NINE_TODAY },
    { cadence: 'twice_daily', last: NINE_TODAY, time: '09:30', due: null },
    { cadence: 'twice_daily', last: NINE_TODAY, time: '15:59', due: null },
    { cadence: 'twice_daily', last: NINE_TODAY, time: '17:00', due: FOUR_PM_TODAY },
    // Closed all day: of today's two slots only the later is used.
    { cadence: 'twice_daily', last: FOUR_PM_YESTERDAY, time: '17:00', due: FOUR_PM_TODAY },
    { cadence: 'twice_daily', last: FOUR_PM_TODAY, time: '23:59', due: null },
    // Local evening, already the next day in UTC: the slots are still those of the local day.
    { cadence: 'twice_daily', last: FOUR_PM_YESTERDAY, time: '21:30', due: FOUR_PM_TODAY },
    // Yesterday's missed 16:00 is never sent the next morning.
    { cadence: 'twice_daily', last: NINE_YESTERDAY, time: '08:30', due: null },
    { cadence: 'once_daily', last: NINE_YESTERDAY, time: '08:55', due: null },
    { cadence: 'once_daily', last: NINE_YESTERDAY, time: '16:30', due: NINE_TODAY },
    { cadence: 'once_daily', last: NINE_TODAY, time: '16:30', due: null },
  ])('$cadence, last $last, at $time → $due', ({ cadence, last, time, due }) => {
    expect(dueDigestSlot(cadence, last, at(time))?.toISOString() ?? null).toBe(due);
  });

  it.each(['weekly', '', 'toString'])('fails for the unknown cadence %j', cadence => {
    expect(() => dueDigestSlot(cadence, null, at('10:00'))).toThrow();
  });
});

let nextId = 0;
function mention(createdAt: string, fields: Partial<Mention> = {}): Mention {
  nextId += 1;
  return {
    id: `slack-${nextId}`,
    connectorId: 'slack',
    source: 'slack',
    author: 'Ada',
    contextTitle: '#eng',
    snippet: 'hi',
    fullContext: 'hi',
    url: 'https://slack.test/p',
    urgencyBucket: 'today',
    status: 'new',
    createdAt,
    updatedAt: createdAt,
    ...fields,
  };
}

function policyRun(
  preferences: Partial<Preferences>,
  mentions: Mention[],
  time: string,
  snapshot: Mention[] = [],
  notifyImpl = async (_: Mention[]) => {},
  woken?: Mention[],
) {
  const notify = vi.fn(notifyImpl);
  const setPreference = vi.fn(async (_key: string, _value: string) => {});
  const run = applyNotificationPolicy(
    {
      preferences: { ...defaultPreferences, ...preferences },
      mentions,
      snapshot: new Set(snapshot.map(m => m.id)),
      now: at(time),
      ...(woken ? { woken: new Set(woken.map(m => m.id)) } : {}),
    },
    { notify, setPreference },
  );
  return { run, notify, setPreference, announced: () => notify.mock.calls.map(([list]) => list) };
}

describe('applyNotificationPolicy', () => {
  const recent = mention('2024-05-01T14:00:00.000Z');

  it.each(['realtime', 'twice_daily', 'once_daily'] as const)(
    'announces nothing and stores nothing at 23:00 inside 21:00–08:00 (%s)',
    async digestCadence => {
      const prefs = { digestCadence, lastDigestSentAt: FOUR_PM_YESTERDAY };
      const { run, notify, setPreference } = policyRun(prefs, [recent], '23:00');
      await run;
      expect(notify).not.toHaveBeenCalled();
      expect(setPreference).not.toHaveBeenCalled();
    },
  );

  describe('real time', () => {
    const arrivedA = mention('2024-05-01T14:05:00.000Z');
    const arrivedB = mention('2024-05-01T14:01:00.000Z');
    const alreadyNew = mention('2024-05-01T14:03:00.000Z');
    const done = mention('2024-05-01T14:02:00.000Z', { status: 'done' });
    const drafted = mention('2024-05-01T14:04:00.000Z', { status: 'draft_ready' });
    const list = [arrivedA, drafted, alreadyNew, done, arrivedB];

    it('announces the mentions that became new during the poll, in list order, and keeps the digest time', async () => {
      const { run, announced, setPreference } = policyRun(
        { digestCadence: 'realtime', lastDigestSentAt: NINE_TODAY },
        list,
        '10:15',
        [alreadyNew],
      );
      await run;
      expect(announced()).toEqual([[arrivedA, arrivedB]]);
      expect(setPreference).not.toHaveBeenCalled();
    });

    it('stays silent when everything new was already new before the poll', async () => {
      const { run, notify } = policyRun({ digestCadence: 'realtime' }, list, '10:15', [arrivedA, arrivedB, alreadyNew]);
      await run;
      expect(notify).not.toHaveBeenCalled();
    });

    it.each([
      { name: 'quiet hours off', window: quiet('21:00', '08:00', false) },
      { name: 'an empty quiet window', window: quiet('03:00', '03:00') },
    ])('announces at 03:00 with $name', async ({ window }) => {
      const { run, announced } = policyRun({ digestCadence: 'realtime', ...window }, [arrivedA], '03:00');
      await run;
      expect(announced()).toEqual([[arrivedA]]);
    });
  });

  describe('mentions back from a snooze', () => {
    // Created long ago and new before the poll, as a woken mention is; only `woken` marks it.
    const woke = mention('2024-04-20T08:00:00.000Z', { contextTitle: 'woke' });
    const waiting = mention('2024-04-21T08:00:00.000Z', { contextTitle: 'waiting' });
    const arrived = mention('2024-05-01T14:05:00.000Z', { contextTitle: 'arrived' });
    const wokeThenDone = mention('2024-04-19T08:00:00.000Z', { status: 'done' });

    it.each([
      { name: 'real time: announced with the arrivals', prefs: { digestCadence: 'realtime' }, time: '10:15', shown: [[arrived, woke]], settled: true, stored: false },
      { name: 'real time in quiet hours: passed over as arrivals are', prefs: { digestCadence: 'realtime' }, time: '23:00', shown: [], settled: true, stored: false },
      { name: 'a digest slot due: in the digest, however old', prefs: { digestCadence: 'twice_daily', lastDigestSentAt: FOUR_PM_YESTERDAY }, time: '09:30', shown: [[arrived, woke]], settled: true, stored: true },
      { name: 'no digest slot due: kept for the next digest', prefs: { digestCadence: 'twice_daily', lastDigestSentAt: NINE_TODAY }, time: '10:15', shown: [], settled: false, stored: false },
      { name: 'a digest cadence in quiet hours: kept', prefs: { digestCadence: 'once_daily', lastDigestSentAt: NINE_YESTERDAY }, time: '23:00', shown: [], settled: false, stored: false },
    ] as const)('$name', async ({ prefs, time, shown, settled, stored }) => {
      const { run, announced, setPreference } = policyRun(
        prefs,
        [arrived, waiting, woke, wokeThenDone],
        time,
        [waiting, woke, wokeThenDone],
        undefined,
        [woke, wokeThenDone],
      );
      expect(await run).toBe(settled);
      expect(announced()).toEqual(shown);
      expect(setPreference).toHaveBeenCalledTimes(stored ? 1 : 0);
    });
  });

  describe('digests', () => {
    it('with quiet hours 08:00–10:00 holds the 09:00 digest back until 10:00', async () => {
      const prefs = {
        digestCadence: 'twice_daily',
        lastDigestSentAt: FOUR_PM_YESTERDAY,
        ...quiet('08:00', '10:00'),
      } as const;
      for (const time of ['09:00', '09:30', '09:59']) {
        const { run, notify, setPreference } = policyRun(prefs, [recent], time);
        await run;
        expect(notify).not.toHaveBeenCalled();
        expect(setPreference).not.toHaveBeenCalled();
      }
      const { run, announced, setPreference } = policyRun(prefs, [recent], '10:00');
      await run;
      expect(announced()).toEqual([[recent]]);
      expect(setPreference.mock.calls).toEqual([['lastDigestSentAt', NINE_TODAY]]);
    });

    it('the first digest ever announces every new mention at once and stores 09:00 of today', async () => {
      const old = mention('2023-01-01T00:00:00.000Z');
      const outlookTime = mention('2024-05-01T12:59:59Z');
      const snoozed = mention('2024-05-01T12:00:00.000Z', { status: 'snoozed' });
      const { run, announced, setPreference } = policyRun(
        { digestCadence: 'twice_daily', lastDigestSentAt: null },
        [outlookTime, snoozed, old],
        '09:03',
      );
      await run;
      expect(announced()).toEqual([[outlookTime, old]]);
      expect(setPreference.mock.calls).toEqual([['lastDigestSentAt', NINE_TODAY]]);
    });

    it('the 16:00 digest covers what is new since the 09:00 one, old snapshot or not', async () => {
      const atSlot = mention(NINE_TODAY);
      const before = mention('2024-05-01T12:59:00.000Z');
      // Created after 16:00 but before this poll: it belongs to this digest.
      const late = mention('2024-05-01T20:30:00.000Z');
      const afternoon = mention('2024-05-01T18:00:00.000Z');
      const { run, announced, setPreference } = policyRun(
        { digestCadence: 'twice_daily', lastDigestSentAt: NINE_TODAY },
        [late, afternoon, atSlot, before],
        '17:00',
        [afternoon],
      );
      await run;
      expect(announced()).toEqual([[late, afternoon]]);
      expect(setPreference.mock.calls).toEqual([['lastDigestSentAt', FOUR_PM_TODAY]]);
    });

    it('after a day closed, one digest at 17:00 covers everything since yesterday 16:00', async () => {
      const morning = mention('2024-05-01T11:00:00.000Z');
      const lastNight = mention('2024-05-01T01:00:00.000Z');
      const { run, announced, setPreference } = policyRun(
        { digestCadence: 'twice_daily', lastDigestSentAt: FOUR_PM_YESTERDAY },
        [morning, lastNight],
        '17:00',
      );
      await run;
      expect(announced()).toEqual([[morning, lastNight]]);
      expect(setPreference.mock.calls).toEqual([['lastDigestSentAt', FOUR_PM_TODAY]]);
    });

    it('uses up a due slot with nothing new without notifying', async () => {
      const { run, notify, setPreference } = policyRun(
        { digestCadence: 'once_daily', lastDigestSentAt: NINE_YESTERDAY },
        [mention('2024-04-30T12:00:00.000Z'), mention('2024-05-01T12:00:00.000Z', { status: 'done' })],
        '11:00',
      );
      await run;
      expect(notify).not.toHaveBeenCalled();
      expect(setPreference.mock.calls).toEqual([['lastDigestSentAt', NINE_TODAY]]);
    });

    it('does nothing when no slot is due', async () => {
      const prefs = { digestCadence: 'once_daily', lastDigestSentAt: NINE_YESTERDAY } as const;
      const { run, notify, setPreference } = policyRun(prefs, [recent], '08:55');
      await run;
      expect(notify).not.toHaveBeenCalled();
      expect(setPreference).not.toHaveBeenCalled();
    });

    it('leaves the slot due when the notification fails', async () => {
      const { run, setPreference } = policyRun(
        { digestCadence: 'twice_daily', lastDigestSentAt: null },
        [recent],
        '10:00',
        [],
        () => Promise.reject('Notification service unavailable'),
      );
      await expect(run).rejects.toBe('Notification service unavailable');
      expect(setPreference).not.toHaveBeenCalled();
    });

    it('fails for an unknown cadence outside quiet hours', async () => {
      const { run } = policyRun({ digestCadence: 'hourly' as Preferences['digestCadence'] }, [recent], '10:00');
      await expect(run).rejects.toThrow();
    });
  });
});

/** A stand-in for the page's notification object, recording what it was asked. */
function fakeNotification(permission: string, requestAnswer = 'denied') {
  const shown: { title: string; options?: { body?: string } }[] = [];
  const requests = vi.fn(async () => requestAnswer);
  const Notification = class {
    static readonly permission = permission;
    static requestPermission = requests;
    constructor(title: string, options?: { body?: string }) {
      shown.push({ title, options });
    }
  } satisfies PageNotification;
  return { Notification, shown, requests };
}

describe('notifyNewMentions', () => {
  const one = mention('2024-05-01T14:00:00.000Z', { contextTitle: 'PROJ-12 Fix login', author: 'Zoë' });

  it.each([
    { count: 1, title: '1 new thing needs you', body: 'PROJ-12 Fix login · Zoë' },
    { count: 2, title: '2 new things need you', body: "Open Stillvane to see what's new." },
    { count: 3, title: '3 new things need you', body: "Open Stillvane to see what's new." },
  ])('shows one notification for $count mention(s)', async ({ count, title, body }) => {
    const page = fakeNotification('granted');
    await notifyNewMentions(Array.from({ length: count }, () => one), {
      Notification: page.Notification,
      invokeHost: recordingHost().invoke,
    });
    expect(page.shown).toEqual([{ title, options: { body } }]);
  });

  it('does nothing for an empty list, not even asking for permission', async () => {
    const page = fakeNotification('default');
    const host = recordingHost(() => true);
    await notifyNewMentions([], { Notification: page.Notification, invokeHost: host.invoke });
    expect([page.shown, host.calls, page.requests.mock.calls]).toEqual([[], [], []]);
  });

  it.each([
    { permission: 'granted', hostSays: null, answer: 'denied', asksHost: false, requests: false, shown: true },
    { permission: 'denied', hostSays: true, answer: 'granted', asksHost: false, requests: true, shown: true },
    { permission: 'denied', hostSays: true, answer: 'denied', asksHost: false, requests: true, shown: false },
    { permission: 'default', hostSays: true, answer: 'denied', asksHost: true, requests: false, shown: true },
    { permission: 'default', hostSays: false, answer: 'granted', asksHost: true, requests: true, shown: true },
    { permission: 'default', hostSays: null, answer: 'default', asksHost: true, requests: true, shown: false },
  ])(
    'permission $permission, host says $hostSays, request answers $answer → shown: $shown',
    async ({ permission, hostSays, answer, asksHost, requests, shown }) => {
      const page = fakeNotification(permission, answer);
      const host = recordingHost(() => hostSays);
      await notifyNewMentions([one], { Notification: page.Notification, invokeHost: host.invoke });
      const hostAsked = { cmd: 'plugin:notification|is_permission_granted', args: undefined };
      expect(host.calls).toEqual(asksHost ? [hostAsked] : []);
      expect(page.requests).toHaveBeenCalledTimes(requests ? 1 : 0);
      expect(page.shown).toHaveLength(shown ? 1 : 0);
    },
  );

  it('with permission refused shows nothing, and a digest slot is still used up', async () => {
    const page = fakeNotification('denied', 'denied');
    const setPreference = vi.fn(async () => {});
    const env = { Notification: page.Notification, invokeHost: recordingHost().invoke };
    await applyNotificationPolicy(
      {
        preferences: { ...defaultPreferences, lastDigestSentAt: null },
        mentions: [one],
        snapshot: new Set(),
        now: at('09:03'),
      },
      { setPreference, notify: list => notifyNewMentions(list, env) },
    );
    expect(page.requests).toHaveBeenCalledTimes(1);
    expect(page.shown).toEqual([]);
    expect(setPreference).toHaveBeenCalledWith('lastDigestSentAt', NINE_TODAY);
  });
});
