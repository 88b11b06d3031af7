import { describe, expect, it } from 'vitest';
import { formatTime12h } from './formatTime12h';

describe('formatTime12h', () => {
  it.each([
    ['21:00', '9:00 PM'],
    ['08:00', '8:00 AM'],
    ['00:05', '12:05 AM'],
    ['12:30', '12:30 PM'],
    ['22:30', '10:30 PM'],
    ['06:15', '6:15 AM'],
    ['11:59', '11:59 AM'],
    ['23:59', '11:59 PM'],
    // A cleared time input, or a part missing, counts as 0: midnight.
    ['', '12:00 AM'],
    ['7', '7:00 AM'],
  ])('%j reads %s', (time, shown) => {
    expect(formatTime12h(time)).toBe(shown);
  });
});
