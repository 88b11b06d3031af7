import { describe, expect, it } from 'vitest';
import { MAX_TERMS, MAX_WORD_LENGTH, parseQuery, type SearchQuery } from './query';

const q = (part: Partial<SearchQuery>): SearchQuery => ({ words: [], from: [], sources: [], statuses: [], ...part });

describe('parseQuery', () => {
  it.each<[string, string, SearchQuery]>([
    ['nothing', '', q({})],
    ['white space only', '  \t\n ', q({})],
    ['words', 'budget  Review', q({ words: ['budget', 'Review'] })],
    ['a quoted run as one phrase', 'the "budget review" now', q({ words: ['the', 'budget review', 'now'] })],
    ['an unclosed quote runs to the end', '"budget review', q({ words: ['budget review'] })],
    ['from:', 'from:ann budget', q({ words: ['budget'], from: ['ann'] })],
    ['from: with a quoted name', 'from:"Ann Lee"', q({ from: ['Ann Lee'] })],
    ['in: and is:, in any case', 'IN:Slack is:DONE', q({ sources: ['slack'], statuses: ['done'] })],
    ['the same filter twice means either', 'in:slack in:jira in:slack', q({ sources: ['slack', 'jira'] })],
    ['filters anywhere among the words', 'a is:snoozed b in:outlook c', q({ words: ['a', 'b', 'c'], sources: ['outlook'], statuses: ['snoozed'] })],
    ['a value being typed is completed', 'in:sl is:n', q({ sources: ['slack'], statuses: ['new'] })],
    ['a filter with no value yet is ignored', 'budget from: in: is:', q({ words: ['budget'] })],
    ['an unknown value is searched as words', 'in:teams is:later', q({ words: ['in:teams', 'is:later'] })],
    ['an unknown filter name is a word', 'to:ann', q({ words: ['to:ann'] })],
  ])('%s', (_name, text, expected) => {
    expect(parseQuery(text)).toEqual(expected);
  });

  // Whatever is typed or pasted comes out as words and filters the store can quote; nothing throws.
  it.each<[string, string, SearchQuery]>([
    ['double quotes alone', '"" """ "', q({})],
    ['a quote inside a word', 'o"brien', q({ words: ['o', 'brien'] })],
    ['star and minus', '* - budg* -draft', q({ words: ['budg*', '-draft'] })],
    ['operators are words', 'NEAR(a b) AND OR NOT', q({ words: ['NEAR(a', 'b)', 'AND', 'OR', 'NOT'] })],
    ['colons in odd places', ': re:budget from::ann ::', q({ words: ['re:budget'], from: [':ann'] })],
    ['column syntax is a word', 'author:ann {author}:x', q({ words: ['author:ann', '{author}:x'] })],
    ['emoji alone are no words', '🎉 budget 👍🏽', q({ words: ['budget'] })],
    ['accents and other scripts stay', 'Zoë 東京 Ünal', q({ words: ['Zoë', '東京', 'Ünal'] })],
    ['a lone high surrogate', 'bud\uD800get', q({ words: ['bud', 'get'] })],
    ['a lone low surrogate', '\uDC00budget', q({ words: ['budget'] })],
    ['a whole pair stays', 'a\uD83D\uDE00b', q({ words: ['a\uD83D\uDE00b'] })],
  ])('odd input: %s', (_name, text, expected) => {
    expect(parseQuery(text)).toEqual(expected);
  });

  it('keeps a pasted page to its first words, and a word without spaces to its start', () => {
    const paste = Array.from({ length: 2000 }, (_, i) => `word${i}`).join(' ');
    expect(paste.length).toBeGreaterThan(10_000);
    const parsed = parseQuery(`from:ann ${paste}`);
    expect(parsed.from).toEqual(['ann']);
    expect(parsed.words).toEqual(Array.from({ length: MAX_TERMS - 1 }, (_, i) => `word${i}`));

    const run = 'x'.repeat(10_240);
    expect(parseQuery(run).words).toEqual(['x'.repeat(MAX_WORD_LENGTH)]);
  });
});
