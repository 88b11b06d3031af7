// What the user typed into the search field, read as words and filters. Nothing here is SQL or
// full-text syntax: the store quotes every word itself (store/search.ts).
import type { MentionStatus } from '../store/types';

export type SearchSource = 'slack' | 'outlook' | 'jira';
export type SearchStatus = Extract<MentionStatus, 'new' | 'snoozed' | 'done'>;

export type SearchQuery = {
  /** Words to find anywhere in the title, author, snippet or full text, each by prefix. */
  words: string[];
  /** Words the author's name must hold, each by prefix (`from:`). */
  from: string[];
  /** Any of these sources (`in:`); empty means every source. */
  sources: SearchSource[];
  /** Any of these statuses (`is:`); empty means every status. */
  statuses: SearchStatus[];
};

const SOURCES: readonly SearchSource[] = ['slack', 'outlook', 'jira'];
const STATUSES: readonly SearchStatus[] = ['new', 'snoozed', 'done'];

// A pasted page must not become a query of thousands of terms: the first words are plenty to
// find what the paste came from.
export const MAX_TERMS = 16;
// Longer than any real word; a run of text without spaces is cut to its start and still found
// by prefix.
export const MAX_WORD_LENGTH = 64;

// The characters the index keeps as parts of words (letters, digits, private-use characters);
// everything else separates words there, so a word without any of them can never match.
const WORD_CHARACTER = /[\p{L}\p{N}\p{Co}]/u;
// A high surrogate without its low half, or a low one without its high half.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const FILTER = /^(from|in|is):(.*)$/i;

export const emptyQuery = (): SearchQuery => ({ words: [], from: [], sources: [], statuses: [] });

export function isEmptyQuery(query: SearchQuery): boolean {
  return !query.words.length && !query.from.length && !query.sources.length && !query.statuses.length;
}

/** The one value of `values` that `typed` starts, so `in:sl` already means Slack while typing. */
function completeValue<T extends string>(values: readonly T[], typed: string): T | undefined {
  const lower = typed.toLowerCase();
  const found = values.filter(value => value.startsWith(lower));
  return found.length === 1 ? found[0] : undefined;
}

/** A word as the store can take it: cut to length, or nothing when it holds no word character. */
function usableWord(word: string): string | null {
  const cut = Array.from(word).slice(0, MAX_WORD_LENGTH).join('');
  return WORD_CHARACTER.test(cut) ? cut : null;
}

/** Splits on white space, keeping a double-quoted run such as `from:"Ann Lee"` together. */
function pieces(text: string): string[] {
  const found: string[] = [];
  const piece = /(?:[^\s"]*"[^"]*"?)+[^\s"]*|[^\s"]+/g;
  for (const match of text.matchAll(piece)) found.push(match[0]);
  return found;
}

/** A piece's words; a double-quoted run stays together as one, to be found as a phrase. */
function wordsOf(piece: string): string[] {
  if (!piece.includes('"')) return [piece];
  return piece
    .split('"')
    .map((part, i) => (i % 2 === 1 ? [part.trim().replace(/\s+/g, ' ')] : part.split(/\s+/)))
    .flat()
    .filter(word => word !== '');
}

/**
 * Reads the field's text. Filters (`from:`, `in:`, `is:`) may stand anywhere and combine; the
 * same filter twice means either value. A filter whose value is still empty is ignored (it is
 * being typed); one whose value names nothing it knows is searched for as words, like any text.
 */
export function parseQuery(text: string): SearchQuery {
  const query = emptyQuery();
  const clean = text.replace(LONE_SURROGATE, ' ');
  const addWords = (target: string[], piece: string) => {
    for (const word of wordsOf(piece)) {
      const usable = usableWord(word);
      if (usable !== null && query.words.length + query.from.length < MAX_TERMS) target.push(usable);
    }
  };

  for (const piece of pieces(clean)) {
    const filter = FILTER.exec(piece);
    if (!filter) {
      addWords(query.words, piece);
      continue;
    }
    const name = filter[1].toLowerCase();
    const value = filter[2];
    if (value.replace(/"/g, '').trim() === '') continue;
    if (name === 'from') {
      addWords(query.from, value);
      continue;
    }
    const bare = value.replace(/"/g, '').trim();
    const known = name === 'in' ? completeValue(SOURCES, bare) : completeValue(STATUSES, bare);
    const list: string[] = name === 'in' ? query.sources : query.statuses;
    if (known === undefined) addWords(query.words, piece);
    else if (!list.includes(known)) list.push(known);
  }
  return query;
}
