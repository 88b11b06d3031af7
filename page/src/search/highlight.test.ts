import { describe, expect, it } from 'vitest';
import { highlight, resultExcerpt, searchTerms } from './highlight';
import { parseQuery } from './query';

const terms = (text: string) => searchTerms(parseQuery(text));
/** The pieces as text with the matched ones in brackets. */
const marked = (pieces: { text: string; matched: boolean }[]) =>
  pieces.map(p => (p.matched ? `[${p.text}]` : p.text)).join('');

describe('highlight', () => {
  it.each<[string, string, string]>([
    ['a prefix marks the whole word', 'budg', 'The [budget] for Q3'],
    ['case and accents fold as the index folds them', 'zoe', 'Ask [Zoë] or [ZOE]'],
    ['an accent typed marks the plain word', 'zoë', 'Ask [Zoe]'],
    ['every word is marked', 'q3 the', '[The] budget for [Q3]'],
    ['a phrase marks only where its words stand together', '"for q"', 'The budget [for] [Q3], not for me'],
    ['inner words of a phrase match whole', '"bud for"', 'The budget for Q3'],
    ['no words, nothing marked', '', 'The budget for Q3'],
    ['filters mark nothing', 'from:the in:slack', 'The budget for Q3'],
  ])('%s', (_name, query, expected) => {
    const text = expected.replace(/[[\]]/g, '');
    expect(marked(highlight(text, terms(query)))).toBe(expected);
  });

  it('keeps markup in the stored text as text', () => {
    const pieces = highlight('<img src=x onerror=alert(1)> budget', terms('img budget'));
    expect(marked(pieces)).toBe('<[img] src=x onerror=alert(1)> [budget]');
  });

  it('shows the full text around the match when the snippet has none', () => {
    const full = `${'Opening words go on for a while here. '.repeat(4)}Then the invoice arrives, late as usual, and more text follows after it.`;
    const shown = marked(resultExcerpt('A short note', full, terms('invoice')));
    expect(shown.startsWith('…')).toBe(true);
    expect(shown).toContain('[invoice]');
    expect(shown.indexOf('[invoice]')).toBeLessThanOrEqual(45);
    expect(marked(resultExcerpt('The invoice', full, terms('invoice')))).toBe('The [invoice]');
    expect(marked(resultExcerpt('A short note', full, terms('absent')))).toBe('A short note');
  });
});
