// Where every section and card of the Triage list sits. The list draws only the cards near the
// viewport, so a card out of sight has no element to measure: each card has a height (estimated
// from its texts before it is drawn, then the one it was drawn at), and every offset is a sum of
// those heights and the fixed ones below, which the view also sets on its elements.

/** The header row: dot, label and count. */
export const HEADER_HEIGHT = 14;
/** 10 above the hairline, the hairline, 14 below it. */
export const RULE_SPACE_ABOVE = 10;
export const RULE_SPACE_BELOW = 14;
const RULE_BLOCK = RULE_SPACE_ABOVE + 1 + RULE_SPACE_BELOW;
/** A card with its border and padding: one title line of 16, 3 of space, one snippet line of 15. */
export const CARD_HEIGHT = 64;
/** Every further line the title and author wrap onto. */
export const HEADING_LINE = 16;
export const CARD_GAP = 10;
export const CARD_STRIDE = CARD_HEIGHT + CARD_GAP;
/** The space after every section, the last one's included. */
export const SECTION_GAP = 28;

export const cardHeight = (headingLines: number) => CARD_HEIGHT + (Math.max(1, headingLines) - 1) * HEADING_LINE;

export type SectionBox = {
  /** Offset of the section's top from the top of the list. */
  top: number;
  /** Offset of its first card from the top of the list. */
  cardsTop: number;
  /** The height of its cards' column. */
  cardsHeight: number;
  /** The section's own height, without the gap after it. */
  height: number;
};

/**
 * The cards of one section: their heights, and each card's offset from the top of the section's
 * column. `starts[i]` is the sum of the heights and gaps before card i, so `starts[count]` is
 * the column's height plus one gap.
 */
export class CardColumn {
  readonly heights: Float64Array;
  readonly starts: Float64Array;
  /** The first card whose start is out of date. */
  private stale = 0;

  constructor(heights: ArrayLike<number>) {
    this.heights = Float64Array.from(heights);
    this.starts = new Float64Array(this.heights.length + 1);
    this.update();
  }

  get count() {
    return this.heights.length;
  }

  /** Sets card i's height; the offsets after it are worked out again on the next read. */
  setHeight(i: number, height: number) {
    this.heights[i] = height;
    this.stale = Math.min(this.stale, i + 1);
  }

  /** Brings the offsets up to date, from the first changed card on. */
  update() {
    const { heights, starts } = this;
    for (let i = Math.max(1, this.stale); i <= heights.length; i++) starts[i] = starts[i - 1] + heights[i - 1] + CARD_GAP;
    this.stale = heights.length + 1;
  }

  top(i: number) {
    this.update();
    return this.starts[i];
  }

  get height() {
    this.update();
    return this.count > 0 ? this.starts[this.count] - CARD_GAP : 0;
  }

  /** The first card whose offset is at least `offset`, or `count` when there is none. */
  firstAtOrBelow(offset: number) {
    this.update();
    let low = 0;
    let high = this.count;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.starts[mid] < offset) low = mid + 1;
      else high = mid;
    }
    return low;
  }

  /** The first card whose bottom is below `offset`, or `count` when there is none. */
  firstEndingBelow(offset: number) {
    this.update();
    let low = 0;
    let high = this.count;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.starts[mid + 1] - CARD_GAP <= offset) low = mid + 1;
      else high = mid;
    }
    return low;
  }
}

/** The boxes of the sections holding these columns, in order, and the list's whole height. */
export function layoutSections(columns: readonly CardColumn[]): { boxes: SectionBox[]; total: number } {
  let top = 0;
  const boxes = columns.map(column => {
    const cards = column.height;
    const box = { top, cardsTop: top + HEADER_HEIGHT + RULE_BLOCK, cardsHeight: cards, height: HEADER_HEIGHT + RULE_BLOCK + cards };
    top += box.height + SECTION_GAP;
    return box;
  });
  return { boxes, total: top };
}

/**
 * The cards of a section that meet the band from `from` to `to` (offsets from the list's top),
 * as a half-open range of indices; empty when none does.
 */
export function cardsInBand(box: SectionBox, column: CardColumn, from: number, to: number): [number, number] {
  const first = column.firstEndingBelow(from - box.cardsTop);
  const end = column.firstAtOrBelow(to - box.cardsTop);
  return end > first ? [first, end] : [0, 0];
}
