// How tall a card will be before it is drawn. Only its first line varies: the title and the
// author wrap where they are too long, and each further line adds HEADING_LINE. The card's
// middle column is as wide as the card minus the badge, the gaps and the time or due pill at the
// right, so the texts are measured in the fonts the stylesheet draws them in, at that width.
import type { Mention } from '../../store/types';
import { relativeTime } from '../theme/relativeTime';
import { cardHeight } from './listLayout';

/** The width of a text in one font. */
export type Measure = (text: string) => number;

/** The space between the title and the author when they share a line. */
export const AUTHOR_GAP = 6;
/** The due pill's padding, left and right together. */
const PILL_PADDING = 16;

// Where a line may end: after a run of spaces (which hang past the line's end) and after a
// hyphen inside a word. Each piece ends at one such place.
const PIECES = /[^\s-]*(?:-+(?=[^\s-])|\s+|-+|$)/gu;

function breakPoints(text: string): number[] {
  const ends: number[] = [];
  for (const match of text.matchAll(PIECES)) {
    const end = (match.index ?? 0) + match[0].length;
    if (match[0].length > 0) ends.push(end);
    if (end >= text.length) break;
  }
  return ends;
}

/** The last index in `[low, high]` for which `fits` holds, given it holds at `low`. */
function lastFitting(low: number, high: number, fits: (i: number) => boolean) {
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  return low;
}

/**
 * How many lines `text` takes in a column `width` wide: filled line by line, each ending at the
 * last place a line may end that still fits, and a word longer than the whole line broken
 * between its characters. An empty text takes none.
 */
export function wrappedLines(text: string, width: number, measure: Measure): number {
  if (text.length === 0) return 0;
  if (measure(text.trimEnd()) <= width) return 1;
  const ends = breakPoints(text);
  const characters = Array.from(text);
  // Character index to text offset, for breaking inside a word at a character boundary.
  const offsets = [0];
  for (const character of characters) offsets.push(offsets[offsets.length - 1] + character.length);
  const fitsFrom = (start: number) => (end: number) => measure(text.slice(start, end).trimEnd()) <= width;

  let lines = 0;
  let start = 0;
  let next = 0; // the first break point after `start`
  while (start < text.length) {
    lines += 1;
    while (next < ends.length && ends[next] <= start) next++;
    if (fitsFrom(start)(text.length)) break;
    const fits = fitsFrom(start);
    if (next < ends.length && fits(ends[next])) {
      const last = lastFitting(next, ends.length - 1, i => fits(ends[i]));
      start = ends[last];
    } else {
      // Nothing up to the next break point fits: as many characters as do, and at least one.
      const from = offsets.indexOf(start);
      const upTo = next < ends.length ? offsets.indexOf(ends[next]) : characters.length;
      const last = lastFitting(from + 1, upTo, i => fits(offsets[i]));
      start = offsets[last];
    }
  }
  return lines;
}

/**
 * How many lines the title and the author take at `width`. They share one line when both fit on
 * it; otherwise the title fills its own lines and the author starts on a line of its own.
 */
export function headingLines(
  title: string,
  author: string,
  width: number,
  fonts: { title: Measure; author: Measure },
): number {
  if (fonts.title(title) + AUTHOR_GAP + fonts.author(author) <= width) return 1;
  return wrappedLines(title, width, fonts.title) + wrappedLines(author, width, fonts.author);
}

/** What a drawn card tells about every card's width. */
export type CardMetrics = {
  /** The card's own width: a card drawn at another width means these metrics are out of date. */
  cardWidth: number;
  /** The middle column's width and the right column's together: the same for every card. */
  sharedWidth: number;
  /** The font family the list's texts are drawn in. */
  family: string;
};

/** Reads the metrics off a drawn card; none while the page is not laid out. */
export function measureCard(card: HTMLElement, list: HTMLElement): CardMetrics | null {
  const cardWidth = card.getBoundingClientRect().width;
  const middle = card.querySelector('.mention-card-body');
  const right = middle?.nextElementSibling;
  if (!cardWidth || !middle || !right) return null;
  return {
    cardWidth,
    sharedWidth: middle.getBoundingClientRect().width + right.getBoundingClientRect().width,
    family: getComputedStyle(list).fontFamily,
  };
}

/** A text measure in a CSS font, remembering the widths it has measured. */
function canvasMeasure(font: string): Measure | null {
  const context = document.createElement('canvas').getContext('2d');
  if (!context) return null;
  context.font = font;
  const widths = new Map<string, number>();
  return text => {
    let width = widths.get(text);
    if (width === undefined) {
      width = context.measureText(text).width;
      widths.set(text, width);
    }
    return width;
  };
}

/** A card's estimated height from its mention, in the fonts and at the width of the metrics. */
export type Estimate = (mention: Mention, now: Date) => number;

export function cardEstimate(metrics: CardMetrics): Estimate | null {
  const family = metrics.family;
  const title = canvasMeasure(`600 13.5px ${family}`);
  const author = canvasMeasure(`12px ${family}`);
  const time = canvasMeasure(`11px ${family}`);
  const pill = canvasMeasure(`600 11px ${family}`);
  if (!title || !author || !time || !pill) return null;
  const fonts = { title, author };
  const lines = new Map<string, number>();
  return (mention, now) => {
    const right =
      mention.dueDate !== undefined ? pill(mention.dueDate) + PILL_PADDING : time(relativeTime(mention.createdAt, now));
    const width = metrics.sharedWidth - right;
    const byline = `· ${mention.author}`;
    // Many mentions share a channel, an author and a time text.
    const key = `${width}\u0000${mention.contextTitle}\u0000${byline}`;
    let count = lines.get(key);
    if (count === undefined) {
      count = headingLines(mention.contextTitle, byline, width, fonts);
      lines.set(key, count);
    }
    return cardHeight(count);
  };
}
