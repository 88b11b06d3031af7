import { describe, expect, it } from 'vitest';
import { initials } from './initials';

describe('initials', () => {
  it.each([
    { name: 'ana', text: 'AN' },
    { name: 'Ana María López', text: 'AM' },
    { name: '  ada \t lovelace ', text: 'AL' },
    { name: 'x', text: 'X' },
    { name: 'émile zola', text: 'ÉZ' },
    { name: '   ', text: '?' },
    { name: '', text: '?' },
    { name: null, text: '?' },
  ])('$name → $text', ({ name, text }) => {
    expect(initials(name)).toBe(text);
  });
});
