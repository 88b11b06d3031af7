// How long ago a moment was, in the short form the lists show.

/** Rounds to the nearest whole number, halves upwards. */
const round = (value: number) => Math.floor(value + 0.5);

/**
 * "Just now", "5m ago", "3h ago" or "12d ago" for `iso` seen from `now`. Each unit is rounded
 * from the rounded unit below it, so 59 min 30 s is 60 minutes and therefore "1h ago". A text
 * that is not a time gives an empty string rather than a nonsense reading.
 */
export function relativeTime(iso: string, now: Date = new Date()): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return '';
  const minutes = round((now.getTime() - then) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = round(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${round(hours / 24)}d ago`;
}
