// How a found mention says where it stands, when it is not simply waiting in Triage.
import type { Mention } from '../../store/types';
import { localTimeZone, wakeText, wallClock } from '../snooze/presets';

// The same wake times come back at every keystroke; each text is worked out once a day.
const wakeTexts = new Map<string, string>();

function wakeTextOnce(until: Date, now: Date, timeZone: string): string {
  const today = wallClock(now, timeZone);
  const key = `${until.getTime()} ${timeZone} ${today.year}-${today.month}-${today.day}`;
  let text = wakeTexts.get(key);
  if (text === undefined) {
    if (wakeTexts.size > 1000) wakeTexts.clear();
    text = wakeText(until, now, timeZone);
    wakeTexts.set(key, text);
  }
  return text;
}

export function statusLabel(
  mention: Pick<Mention, 'status' | 'snoozedUntil'>,
  now: Date = new Date(),
  timeZone: string = localTimeZone(),
): string | null {
  switch (mention.status) {
    case 'done':
      return 'Done';
    case 'snoozed': {
      const until = mention.snoozedUntil ? new Date(mention.snoozedUntil) : null;
      // Mentions snoozed before wake times were kept have none to show.
      if (!until || Number.isNaN(until.getTime())) return 'Snoozed';
      return `Snoozed until ${wakeTextOnce(until, now, timeZone)}`;
    }
    case 'draft_ready':
      return 'Draft ready';
    default:
      return null;
  }
}
