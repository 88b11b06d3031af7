// How a found mention says where it stands, when it is not simply waiting in Triage.
import type { Mention } from '../../store/types';
import { localTimeZone, wakeText } from '../snooze/presets';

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
      return until && !Number.isNaN(until.getTime()) ? `Snoozed until ${wakeText(until, now, timeZone)}` : 'Snoozed';
    }
    case 'draft_ready':
      return 'Draft ready';
    default:
      return null;
  }
}
