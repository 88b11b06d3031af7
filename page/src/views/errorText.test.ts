import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  it.each([
    { thrown: new Error('Slack is not connected'), fallback: undefined, text: 'Slack is not connected' },
    { thrown: 'database is locked', fallback: undefined, text: 'database is locked' },
    { thrown: { code: 5 }, fallback: undefined, text: 'Something went wrong' },
    { thrown: undefined, fallback: 'Failed to send', text: 'Failed to send' },
    { thrown: new Error(''), fallback: 'Failed to send', text: 'Failed to send' },
    { thrown: '', fallback: 'Failed to send', text: 'Failed to send' },
  ])('$thrown gives $text', ({ thrown, fallback, text }) => {
    expect(errorText(thrown, fallback)).toBe(text);
  });
});
