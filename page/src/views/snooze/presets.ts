// When each snooze choice wakes a mention: wall-clock times in the user's time zone turned into
// instants. Everything goes through Intl with the zone passed in, so a daylight-saving change
// between now and the wake time lands the wake on the wall-clock time asked for.

export type SnoozePreset = 'later' | 'tomorrow' | 'weekend' | 'nextWeek';

/** The menu's entries in order; the key that picks each is its position, from 1. */
export const SNOOZE_CHOICES: readonly { choice: SnoozePreset | 'pick'; label: string }[] = [
  { choice: 'later', label: 'Later today' },
  { choice: 'tomorrow', label: 'Tomorrow' },
  { choice: 'weekend', label: 'This weekend' },
  { choice: 'nextWeek', label: 'Next week' },
  { choice: 'pick', label: 'Pick a date and time…' },
];

const MINUTE = 60_000;
const QUARTER_HOUR = 15 * MINUTE;
const MORNING = { hour: 9, minute: 0 };

/** The zone the page runs in, as the system reports it. */
export function localTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

type WallClock = { year: number; month: number; day: number; hour: number; minute: number; second: number };

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatterFor(timeZone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(timeZone);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat('en-US', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

/** The wall-clock reading of `instant` in `timeZone`. */
export function wallClock(instant: Date, timeZone: string): WallClock {
  const parts: Record<string, number> = {};
  for (const part of formatterFor(timeZone).formatToParts(instant)) {
    if (part.type !== 'literal') parts[part.type] = Number(part.value);
  }
  return {
    year: parts.year,
    month: parts.month,
    day: parts.day,
    hour: parts.hour,
    minute: parts.minute,
    second: parts.second,
  };
}

/** How far `timeZone`'s clock is ahead of UTC at `instant`, in milliseconds. */
function offsetAt(instant: number, timeZone: string): number {
  const w = wallClock(new Date(instant), timeZone);
  const asUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
  return asUtc - Math.floor(instant / 1000) * 1000;
}

/**
 * The instant the clock in `timeZone` reads this date and time. A reading the clock skips (the
 * hour lost when summer time starts) lands as far past the gap as it was into it; a reading it
 * shows twice (the hour repeated in autumn) is the first of the two.
 */
export function zonedInstant(
  date: { year: number; month: number; day: number },
  time: { hour: number; minute: number },
  timeZone: string,
): Date {
  const asUtc = Date.UTC(date.year, date.month - 1, date.day, time.hour, time.minute);
  // The offset a few hours either side differs only around a change; try both and keep the
  // earliest candidate whose own offset agrees with it.
  const candidates = [offsetAt(asUtc - 12 * 60 * MINUTE, timeZone), offsetAt(asUtc + 12 * 60 * MINUTE, timeZone)]
    .map(offset => asUtc - offset)
    .filter(instant => asUtc - offsetAt(instant, timeZone) === instant)
    .sort((a, b) => a - b);
  if (candidates.length > 0) return new Date(candidates[0]);
  // Inside a gap: the offset before the change carries the reading past it.
  return new Date(asUtc - offsetAt(asUtc - 12 * 60 * MINUTE, timeZone));
}

/** The calendar date `days` after the given one (days may be negative). */
function addDays(date: { year: number; month: number; day: number }, days: number) {
  const moved = new Date(Date.UTC(date.year, date.month - 1, date.day + days));
  return { year: moved.getUTCFullYear(), month: moved.getUTCMonth() + 1, day: moved.getUTCDate() };
}

/** Day of the week of a calendar date, 0 for Sunday to 6 for Saturday. */
function weekday(date: { year: number; month: number; day: number }): number {
  return new Date(Date.UTC(date.year, date.month - 1, date.day)).getUTCDay();
}

/** When a preset chosen at `now` wakes the mention, on the clock of `timeZone`. */
export function snoozeUntil(now: Date, timeZone: string, choice: SnoozePreset): Date {
  if (choice === 'later') {
    // Three hours of real time, then up to the next quarter hour of the local clock (zones whose
    // offset is not whole quarter hours still get a round reading).
    const later = now.getTime() + 3 * 60 * MINUTE;
    const offset = offsetAt(later, timeZone);
    const rounded = Math.ceil((later + offset) / QUARTER_HOUR) * QUARTER_HOUR - offset;
    return new Date(rounded);
  }
  const today = wallClock(now, timeZone);
  const day = weekday(today);
  let days: number;
  if (choice === 'tomorrow') days = 1;
  // This weekend: the coming Saturday; from a Saturday or Sunday, the one after.
  else if (choice === 'weekend') days = day === 6 ? 7 : 6 - day;
  // Next week: the coming Monday, a week on from a Monday.
  else days = ((8 - day) % 7) || 7;
  return zonedInstant(addDays(today, days), MORNING, timeZone);
}

/**
 * The instant a picked date ("YYYY-MM-DD") and time ("HH:MM") name on the clock of `timeZone`,
 * or null when either is not a real date or time.
 */
export function pickedInstant(dateText: string, timeText: string, timeZone: string): Date | null {
  const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(dateText);
  const time = /^(\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/.exec(timeText);
  if (!date || !time) return null;
  const [year, month, day] = date.slice(1).map(Number);
  const [hour, minute] = time.slice(1).map(Number);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return null;
  const check = new Date(Date.UTC(year, month - 1, day));
  if (check.getUTCDate() !== day || check.getUTCMonth() !== month - 1) return null;
  return zonedInstant({ year, month, day }, { hour, minute }, timeZone);
}

/** "YYYY-MM-DD" and "HH:MM" of an instant on the clock of `timeZone`, for the picker's fields. */
export function inputValues(instant: Date, timeZone: string): { date: string; time: string } {
  const w = wallClock(instant, timeZone);
  const two = (n: number) => String(n).padStart(2, '0');
  return { date: `${w.year}-${two(w.month)}-${two(w.day)}`, time: `${two(w.hour)}:${two(w.minute)}` };
}

/**
 * The wake time as the toast and menu say it: the time alone today, "tomorrow" and the time (the
 * menu, beside its "Tomorrow", says the weekday), the weekday within the week, and the date beyond.
 */
export function wakeText(until: Date, now: Date, timeZone: string, { sayTomorrow = true } = {}): string {
  const time = new Intl.DateTimeFormat('en-US', { timeZone, hour: 'numeric', minute: '2-digit' }).format(until);
  const a = wallClock(now, timeZone);
  const b = wallClock(until, timeZone);
  const days = Math.round(
    (Date.UTC(b.year, b.month - 1, b.day) - Date.UTC(a.year, a.month - 1, a.day)) / (24 * 60 * MINUTE),
  );
  if (days === 0) return time;
  if (days === 1 && sayTomorrow) return `tomorrow ${time}`;
  if (days >= 1 && days < 7) {
    return `${new Intl.DateTimeFormat('en-US', { timeZone, weekday: 'short' }).format(until)} ${time}`;
  }
  const date = new Intl.DateTimeFormat('en-US', {
    timeZone,
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    ...(b.year !== a.year ? { year: 'numeric' as const } : {}),
  }).format(until);
  return `${date}, ${time}`;
}
