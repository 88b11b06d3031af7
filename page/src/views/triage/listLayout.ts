// Where every section and card of the Triage list sits, from fixed heights alone. The list draws
// only the cards near the viewport, so nothing can be measured off screen: the view sets these
// same heights on its elements, which makes the arithmetic the layout and the scroll bar exact.

/** The header row: dot, label and count. */
export const HEADER_HEIGHT = 14;
/** 10 above the hairline, the hairline, 14 below it. */
export const RULE_SPACE_ABOVE = 10;
export const RULE_SPACE_BELOW = 14;
const RULE_BLOCK = RULE_SPACE_ABOVE + 1 + RULE_SPACE_BELOW;
/** A card with its border and padding: one title line of 16, 3 of space, one snippet line of 15. */
export const CARD_HEIGHT = 64;
export const CARD_GAP = 10;
export const CARD_STRIDE = CARD_HEIGHT + CARD_GAP;
/** The space after every section, the last one's included. */
export const SECTION_GAP = 28;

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

export const cardsHeight = (count: number) => (count > 0 ? count * CARD_STRIDE - CARD_GAP : 0);

/** The boxes of sections holding `counts` cards, in order, and the list's whole height. */
export function layoutSections(counts: readonly number[]): { boxes: SectionBox[]; total: number } {
  let top = 0;
  const boxes = counts.map(count => {
    const cards = cardsHeight(count);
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
export function cardsInBand(box: SectionBox, count: number, from: number, to: number): [number, number] {
  const first = Math.max(0, Math.floor((from - box.cardsTop - CARD_HEIGHT) / CARD_STRIDE) + 1);
  const end = Math.min(count, Math.ceil((to - box.cardsTop) / CARD_STRIDE));
  return end > first ? [first, end] : [0, 0];
}
