// Which parts of a stored text the search words matched, as plain pieces of text. The views
// render each piece as a text node (matched ones inside <mark>), so stored text is never read
// as markup.
import type { SearchQuery } from './query';

export type Piece = { text: string; matched: boolean };

// A run of characters the index keeps together as one word (letters, digits, private use) and
// the marks that ride on them.
const TOKEN = /[\p{L}\p{N}\p{Co}][\p{L}\p{N}\p{Co}\p{M}]*/gu;

/** A word as the index compares it: accents dropped, lower case. */
export function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

type Term = { tokens: string[] };

/** Each search word's tokens, folded; the last of each is matched as a prefix, the others whole. */
export function searchTerms(query: Pick<SearchQuery, 'words'>): Term[] {
  return query.words
    .map(word => ({ tokens: Array.from(word.matchAll(TOKEN), m => fold(m[0])) }))
    .filter(term => term.tokens.length > 0);
}

type Token = { start: number; end: number; folded: string };

function tokensOf(text: string): Token[] {
  return Array.from(text.matchAll(TOKEN), m => ({
    start: m.index ?? 0,
    end: (m.index ?? 0) + m[0].length,
    folded: fold(m[0]),
  }));
}

/** The tokens of `text` that one of the terms matches, as [start, end) ranges in order. */
function matchedRanges(text: string, terms: Term[]): [number, number][] {
  const tokens = tokensOf(text);
  const hit = new Array<boolean>(tokens.length).fill(false);
  for (const { tokens: wanted } of terms) {
    for (let i = 0; i + wanted.length <= tokens.length; i++) {
      const last = wanted.length - 1;
      const fits = wanted.every((w, k) =>
        k === last ? tokens[i + k].folded.startsWith(w) : tokens[i + k].folded === w,
      );
      if (fits) for (let k = 0; k <= last; k++) hit[i + k] = true;
    }
  }
  return tokens.flatMap((t, i) => (hit[i] ? [[t.start, t.end] as [number, number]] : []));
}

/** `text` cut into pieces, the matched words marked. */
export function highlight(text: string, terms: Term[]): Piece[] {
  const ranges = terms.length ? matchedRanges(text, terms) : [];
  const pieces: Piece[] = [];
  let at = 0;
  for (const [start, end] of ranges) {
    if (start > at) pieces.push({ text: text.slice(at, start), matched: false });
    const last = pieces[pieces.length - 1];
    // Neighbouring matched words separated by nothing stay one mark.
    if (last?.matched && start === at) last.text += text.slice(start, end);
    else pieces.push({ text: text.slice(start, end), matched: true });
    at = end;
  }
  if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at), matched: false });
  return pieces;
}

// How much of the full text to show when the match is only there, and how much before the match.
const EXCERPT_LENGTH = 160;
const EXCERPT_LEAD = 40;

/**
 * What a result shows under its title: the snippet, or, when the words matched only the full
 * text, the part of the full text around the first match, so the user sees why it was found.
 */
export function resultExcerpt(snippet: string, fullContext: string, terms: Term[]): Piece[] {
  const inSnippet = highlight(snippet, terms);
  if (!terms.length || inSnippet.some(p => p.matched)) return inSnippet;
  const first = matchedRanges(fullContext, terms)[0];
  if (!first) return inSnippet;
  let start = Math.max(0, first[0] - EXCERPT_LEAD);
  // Start at a word's beginning.
  if (start > 0) {
    const space = fullContext.indexOf(' ', start);
    if (space !== -1 && space < first[0]) start = space + 1;
  }
  const end = Math.min(fullContext.length, start + EXCERPT_LENGTH);
  const excerpt =
    (start > 0 ? '…' : '') + fullContext.slice(start, end).replace(/\s+/g, ' ') + (end < fullContext.length ? '…' : '');
  return highlight(excerpt, terms);
}
