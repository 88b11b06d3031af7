import { describe, expect, it } from 'vitest';
import { relativeTime } from './relativeTime';

const now = new Date('2024-06-15T12:00:00.000Z');
const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();

describe('relativeTime', () => {
  it.each([
    { age: 'in the future', seconds: -3600, text: 'Just now' },
    { age: '0 s', seconds: 0, text: 'Just now' },
    { age: '29 s', seconds: 29, text: 'Just now' },
    { age: '30 s', seconds: 30, text: '1m ago' },
    { age: '59 min 29 s', seconds: 59 * 60 + 29, text: '59m ago' },
    { age: '59 min 30 s', seconds: 59 * 60 + 30, text: '1h ago' },
    { age: '89 min', seconds: 89 * 60, text: '1h ago' },
    { age: '90 min', seconds: 90 * 60, text: '2h ago' },
    { age: '1,409 min', seconds: 1409 * 60, text: '23h ago' },
    { age: '1,410 min', seconds: 1410 * 60, text: '1d ago' },
    { age: '36 h', seconds: 36 * 3600, text: '2d ago' },
    { age: '400 days', seconds: 400 * 86400, text: '400d ago' },
  ])('$age ago reads $text', ({ seconds, text }) => {
    expect(relativeTime(ago(seconds), now)).toBe(text);
  });

  it('reads a time with an offset by the moment it names', () => {
    expect(relativeTime('2024-06-15T13:00:00+02:00', now)).toBe('1h ago');
  });

  it('gives an empty text for something that is not a time', () => {
    expect(relativeTime('yesterday', now)).toBe('');
  });
});
