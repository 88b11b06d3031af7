// Whether, and what, the user hears about after a background poll: never in quiet hours, either
// each poll's newcomers at once or everything new since the last digest at the digest slots.
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../store/invokeHost';
import type { DigestCadence, Mention, PreferenceKey, Preferences } from '../store/types';
import { notificationActivated } from '../useDesktop';

/** The local times of day at which each cadence sends its digest. */
export const digestSlots: Readonly<Record<DigestCadence, readonly string[]>> = {
  twice_daily: ['09:00', '16:00'],
  once_daily: ['09:00'],
  realtime: [],
};

export const EPOCH_ISO = '1970-01-01T00:00:00.000Z';

/** Minutes since midnight of an "HH:MM" text; a missing part counts 0, so "" is midnight. */
export function minutesOfDay(time: string): number {
  const [hours = 0, minutes = 0] = time.split(':').map(Number);
  return hours * 60 + minutes;
}

export type QuietHours = Pick<Preferences, 'quietHoursEnabled' | 'quietHoursStart' | 'quietHoursEnd'>;

/** Whether `now`'s local time of day, to the minute, lies in the quiet window. */
export function isQuietHours(preferences: QuietHours, now: Date): boolean {
  if (!preferences.quietHoursEnabled) return false;
  const start = minutesOfDay(preferences.quietHoursStart);
  const end = minutesOfDay(preferences.quietHoursEnd);
  const current = now.getHours() * 60 + now.getMinutes();
  // A start after the end wraps past midnight; equal ends make an empty window.
  if (start > end) return current >= start || current < end;
  return current >= start && current < end;
}

/**
 * The latest of today's digest slots that has come and is later than the last digest, or null.
 * Only today's slots count: a slot missed on an earlier day is never sent afterwards.
 */
export function dueDigestSlot(cadence: string, lastDigestSentAt: string | null, now: Date): Date | null {
  if (!Object.hasOwn(digestSlots, cadence)) throw new Error(`Unknown digest cadence "${cadence}"`);
  const last = new Date(lastDigestSentAt ?? EPOCH_ISO).getTime();
  let due: Date | null = null;
  for (const slot of digestSlots[cadence as DigestCadence]) {
    const [hours = 0, minutes = 0] = slot.split(':').map(Number);
    const moment = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hours, minutes, 0, 0);
    if (moment.getTime() <= now.getTime() && moment.getTime() > last && (!due || moment > due)) due = moment;
  }
  return due;
}

/** The one notification's title and body for a non-empty list of mentions. */
export function notificationContent(mentions: readonly Mention[]): { title: string; body: string } {
  if (mentions.length === 1) {
    const [only] = mentions;
    return { title: '1 new thing needs you', body: `${only.contextTitle} · ${only.author}` };
  }
  return { title: `${mentions.length} new things need you`, body: "Open Stillvane to see what's new." };
}

/** The page's notification object, which the host's notification service puts in place. */
export type PageNotification = {
  readonly permission: string;
  requestPermission(): Promise<string>;
  new (title: string, options?: { body?: string }): unknown;
};

export type NotificationEnv = { Notification: PageNotification; invokeHost: InvokeHost };

const pageNotificationEnv = (): NotificationEnv => ({
  Notification: window.Notification as unknown as PageNotification,
  invokeHost: defaultInvokeHost,
});

async function isPermissionGranted({ Notification, invokeHost }: NotificationEnv): Promise<boolean> {
  // The object's state is only set at page load; while it is undecided the host may know better.
  if (Notification.permission !== 'default') return Notification.permission === 'granted';
  return (await invokeHost('plugin:notification|is_permission_granted')) === true;
}

/**
 * Raises one notification for the mentions, asking for permission first when it is not granted.
 * Without permission nothing is shown and nothing is reported.
 */
export async function notifyNewMentions(
  mentions: readonly Mention[],
  env: NotificationEnv = pageNotificationEnv(),
): Promise<void> {
  if (mentions.length === 0) return;
  if (!(await isPermissionGranted(env)) && (await env.Notification.requestPermission()) !== 'granted') return;
  const { title, body } = notificationContent(mentions);
  const shown = new env.Notification(title, { body });
  // A click on it: the host brings the window back, and the app shows Triage in it.
  if (shown instanceof EventTarget) shown.addEventListener('click', notificationActivated);
}

export type PolicyInput = {
  /** The preferences as read from the store after the poll's sync. */
  preferences: Preferences;
  /** Every mention after the sync, newest first. */
  mentions: readonly Mention[];
  /** Ids of the mentions whose status was "new" just before the sync. */
  snapshot: ReadonlySet<string>;
  now: Date;
  /**
   * Ids of mentions back from a snooze that have not been announced yet: they count as arrived,
   * in the snapshot or not, and in a digest whatever their creation time.
   */
  woken?: ReadonlySet<string>;
};

export type PolicyEffects = {
  setPreference(key: PreferenceKey, value: string): Promise<void>;
  notify?(mentions: Mention[]): Promise<void>;
};

/**
 * The step after each background poll and each wake-up. A digest slot is used up once its moment
 * is stored, also when nothing was new or permission was refused; a failed notification leaves it
 * due, so the next poll tries again.
 *
 * Answers whether the woken mentions it was given are dealt with: announced, or passed over as
 * any arrival is in quiet hours under the real-time cadence. Under a digest cadence they wait for
 * the next digest.
 */
export async function applyNotificationPolicy(
  { preferences, mentions, snapshot, now, woken = new Set() }: PolicyInput,
  { setPreference, notify = list => notifyNewMentions(list) }: PolicyEffects,
): Promise<boolean> {
  const realtime = preferences.digestCadence === 'realtime';
  if (isQuietHours(preferences, now)) return realtime;

  if (realtime) {
    const arrived = mentions.filter(m => m.status === 'new' && (!snapshot.has(m.id) || woken.has(m.id)));
    if (arrived.length > 0) await notify(arrived);
    return true;
  }

  const slot = dueDigestSlot(preferences.digestCadence, preferences.lastDigestSentAt, now);
  if (!slot) return false;
  // Times are compared as texts, the form every stored time has.
  const since = preferences.lastDigestSentAt ?? EPOCH_ISO;
  const fresh = mentions.filter(m => m.status === 'new' && (m.createdAt > since || woken.has(m.id)));
  if (fresh.length > 0) await notify(fresh);
  await setPreference('lastDigestSentAt', slot.toISOString());
  return true;
}
