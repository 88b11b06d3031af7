import { describe, expect, it } from 'vitest';
import { pickedInstant, snoozeUntil, wakeText, type SnoozePreset } from './presets';

const BERLIN = 'Europe/Berlin';
const NEW_YORK = 'America/New_York';
// Five and three quarter hours ahead of UTC: a round hour of UTC is no round hour there.
const KATHMANDU = 'Asia/Kathmandu';

type Case = [name: string, now: string, zone: string, choice: SnoozePreset, wake: string];

// Berlin's clocks go forward in the night to Sunday 29 March 2026 and back in the night to Sunday
// 25 October 2026; New York's go forward in the night to Sunday 8 March 2026.
const cases: Case[] = [
  // Later today: three hours of real time, then up to the next quarter hour of the local clock.
  ['later, a weekday morning', '2026-12-23T15:07:00.000Z', NEW_YORK, 'later', '2026-12-23T18:15:00.000Z'],
  ['later, already on a quarter hour', '2026-12-23T15:00:00.000Z', NEW_YORK, 'later', '2026-12-23T18:00:00.000Z'],
  ['later, seconds past a quarter', '2026-12-23T15:00:01.000Z', NEW_YORK, 'later', '2026-12-23T18:15:00.000Z'],
  ['later, quarters of a +5:45 clock', '2026-12-23T04:22:00.000Z', KATHMANDU, 'later', '2026-12-23T07:30:00.000Z'],
  ['later, over the spring change (23:00 CET to 03:00 CEST)', '2026-03-28T22:00:00.000Z', BERLIN, 'later', '2026-03-29T01:00:00.000Z'],
  ['later, into the repeated autumn hour', '2026-10-24T22:50:00.000Z', BERLIN, 'later', '2026-10-25T02:00:00.000Z'],
  // Tomorrow at 9:00 on the local clock, whatever the night's change did to the day's length.
  ['tomorrow, a weekday', '2026-12-23T15:07:00.000Z', NEW_YORK, 'tomorrow', '2026-12-24T14:00:00.000Z'],
  ['tomorrow, over the spring change', '2026-03-28T19:00:00.000Z', BERLIN, 'tomorrow', '2026-03-29T07:00:00.000Z'],
  ['tomorrow, over the autumn change', '2026-10-24T16:00:00.000Z', BERLIN, 'tomorrow', '2026-10-25T08:00:00.000Z'],
  ['tomorrow, over New York spring change', '2026-03-08T01:00:00.000Z', NEW_YORK, 'tomorrow', '2026-03-08T13:00:00.000Z'],
  ['tomorrow, new year', '2026-12-31T20:00:00.000Z', BERLIN, 'tomorrow', '2027-01-01T08:00:00.000Z'],
  // Late evening in New York is already the next day in UTC: the local date counts.
  ['tomorrow, late evening', '2026-12-24T03:30:00.000Z', NEW_YORK, 'tomorrow', '2026-12-24T14:00:00.000Z'],
  // This weekend: the coming Saturday; on a Saturday or a Sunday, the Saturday after.
  ['weekend, a Wednesday', '2026-12-23T15:07:00.000Z', NEW_YORK, 'weekend', '2026-12-26T14:00:00.000Z'],
  ['weekend, a Friday', '2026-12-25T15:00:00.000Z', NEW_YORK, 'weekend', '2026-12-26T14:00:00.000Z'],
  ['weekend, a Saturday', '2026-03-28T19:00:00.000Z', BERLIN, 'weekend', '2026-04-04T07:00:00.000Z'],
  ['weekend, a Sunday', '2026-03-29T10:00:00.000Z', BERLIN, 'weekend', '2026-04-04T07:00:00.000Z'],
  // Next week: the coming Monday; on a Monday, the Monday after.
  ['next week, a Wednesday', '2026-12-23T15:07:00.000Z', NEW_YORK, 'nextWeek', '2026-12-28T14:00:00.000Z'],
  ['next week, a Saturday over the spring change', '2026-03-28T19:00:00.000Z', BERLIN, 'nextWeek', '2026-03-30T07:00:00.000Z'],
  ['next week, a Sunday', '2026-03-29T10:00:00.000Z', BERLIN, 'nextWeek', '2026-03-30T07:00:00.000Z'],
  ['next week, a Monday', '2026-12-21T10:00:00.000Z', BERLIN, 'nextWeek', '2026-12-28T08:00:00.000Z'],
];

describe('snooze presets', () => {
  it.each(cases)('%s', (_name, now, zone, choice, wake) => {
    expect(snoozeUntil(new Date(now), zone, choice).toISOString()).toBe(wake);
  });
});

describe('a picked date and time', () => {
  it.each([
    ['an ordinary evening', '2026-12-23', '18:30', BERLIN, '2026-12-23T17:30:00.000Z'],
    ['summer time', '2026-07-01', '09:00', BERLIN, '2026-07-01T07:00:00.000Z'],
    // The hour the clock skips lands past the gap; the hour it shows twice is the first of the two.
    ['inside the skipped hour', '2026-03-29', '02:30', BERLIN, '2026-03-29T01:30:00.000Z'],
    ['inside the repeated hour', '2026-10-25', '02:30', BERLIN, '2026-10-25T00:30:00.000Z'],
    ['a time with seconds', '2026-12-23', '18:30:15', BERLIN, '2026-12-23T17:30:00.000Z'],
    ['no such day', '2026-02-30', '09:00', BERLIN, null],
    ['no time', '2026-12-23', '', BERLIN, null],
    ['no date', '', '09:00', BERLIN, null],
    ['an hour past the day', '2026-12-23', '24:00', BERLIN, null],
  ])('%s', (_name, date, time, zone, wake) => {
    expect(pickedInstant(date, time, zone)?.toISOString() ?? null).toBe(wake);
  });
});

describe('the wake time in words', () => {
  const now = new Date('2026-12-23T10:00:00.000Z'); // a Wednesday
  it.each([
    ['later today', '2026-12-23T13:15:00.000Z', '2:15 PM'],
    ['tomorrow', '2026-12-24T08:00:00.000Z', 'tomorrow 9:00 AM'],
    ['within the week', '2026-12-26T08:00:00.000Z', 'Sat 9:00 AM'],
    ['beyond the week', '2026-12-30T08:00:00.000Z', 'Wed, Dec 30, 9:00 AM'],
    ['another year', '2027-01-04T08:00:00.000Z', 'Mon, Jan 4, 2027, 9:00 AM'],
  ])('%s', (_name, until, text) => {
    expect(wakeText(new Date(until), now, BERLIN)).toBe(text);
  });

  it('says the weekday for tomorrow where "Tomorrow" stands beside it', () => {
    expect(wakeText(new Date('2026-12-24T08:00:00.000Z'), now, BERLIN, { sayTomorrow: false })).toBe('Thu 9:00 AM');
  });
});
