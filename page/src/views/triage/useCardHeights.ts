// Every card's height for the Triage list: estimated from its texts until it is drawn, then the
// height it was drawn at. A drawn card is watched, so a height that differs from its estimate,
// or that changes later, is put right at once; the list, and the offset of every card below, follow
// in the same frame. What the user is looking at stays where it is on the screen: when cards above
// the viewport's top change height, the scroll offset moves by the same amount.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import type { Mention } from '../../store/types';
import { cardEstimate, measureCard, type CardMetrics } from './cardHeights';
import {
  CARD_GAP,
  CARD_HEIGHT,
  CardColumn,
  HEADER_HEIGHT,
  RULE_SPACE_ABOVE,
  RULE_SPACE_BELOW,
  SECTION_GAP,
  layoutSections,
  type SectionBox,
} from './listLayout';

export type CardLayout = {
  columns: CardColumn[];
  boxes: SectionBox[];
  total: number;
  /** Every card has its estimate or its drawn height: the list's height is final. */
  settled: boolean;
};

/** How long one slice of the estimates made after the first paint may run, in ms. */
const SLICE_MS = 8;

const nextSlice = (run: () => void) => {
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
};

type Places = { get: (id: string) => [number, number] | undefined };

type Latest = {
  sections: readonly { items: readonly Mention[] }[];
  columns: CardColumn[];
  places: Places;
  metrics: CardMetrics | null;
};

const cardsIn = (list: HTMLElement | null) =>
  list ? [...list.querySelectorAll<HTMLElement>('[data-mention-id]')] : [];

export function useCardHeights(
  sections: readonly { items: readonly Mention[] }[],
  scroller: RefObject<HTMLElement>,
  list: RefObject<HTMLElement>,
  now: Date,
  bandEnd: number,
): CardLayout {
  // The heights cards were drawn at, kept while the width stays; a changed mention is a new
  // object and is estimated again.
  const measured = useRef(new WeakMap<Mention, number>());
  const [metrics, setMetrics] = useState<CardMetrics | null>(null);
  const [, setCorrections] = useState(0);
  // The estimates use the relative times of when the list was laid out; a drawn card whose
  // time has since widened or narrowed is measured like any other.
  const nowWhenLaidOut = useRef(now);
  nowWhenLaidOut.current = now;

  const estimate = useMemo(() => (metrics ? cardEstimate(metrics) : null), [metrics]);
  // Estimates made, kept while the estimate holds, so a list that changes keeps those of the
  // mentions it still has.
  const estimated = useRef({ estimate, heights: new WeakMap<Mention, number>() });
  if (estimated.current.estimate !== estimate) estimated.current = { estimate, heights: new WeakMap() };
  const bandEndNow = useRef(bandEnd);
  bandEndNow.current = bandEnd;
  // Measuring every title before the first paint costs far more than the screen needs: only the
  // cards down to the band's end are estimated now, and the rest, drawn one line high until
  // then, in slices after the paint (most of them are one line high anyway).
  const { columns, pending } = useMemo(() => {
    const { heights: cache } = estimated.current;
    const limit = bandEndNow.current;
    const waiting: [number, number][] = [];
    let top = 0;
    const cols = sections.map(({ items }, k) => {
      top += HEADER_HEIGHT + RULE_SPACE_ABOVE + 1 + RULE_SPACE_BELOW;
      const heights = items.map((m, i) => {
        let height = measured.current.get(m) ?? cache.get(m);
        if (height === undefined && estimate) {
          if (top < limit) {
            height = estimate(m, nowWhenLaidOut.current);
            cache.set(m, height);
          } else waiting.push([k, i]);
        }
        height ??= CARD_HEIGHT;
        top += height + CARD_GAP;
        return height;
      });
      top += SECTION_GAP;
      return new CardColumn(heights);
    });
    return { columns: cols, pending: waiting };
  }, [sections, estimate]);
  const [settledFor, setSettledFor] = useState<CardColumn[] | null>(null);
  // Where each card is, by id: only a drawn card's report or a correction asks, after the first
  // paint, so the index over every card is built then rather than before it.
  const places = useMemo<Places>(() => {
    let map: Map<string, [number, number]> | null = null;
    return {
      get: id => {
        if (!map) {
          const built = new Map<string, [number, number]>();
          sections.forEach(({ items }, k) => items.forEach((m, i) => built.set(m.id, [k, i])));
          map = built;
        }
        return map.get(id);
      },
    };
  }, [sections]);
  const latest = useRef<Latest>({ sections, columns, places, metrics });
  useLayoutEffect(() => {
    latest.current = { sections, columns, places, metrics };
  });

  // The first card drawn tells the widths and the font every estimate is made with.
  useLayoutEffect(() => {
    if (metrics !== null || !list.current) return;
    const card = cardsIn(list.current)[0];
    const measuredMetrics = card ? measureCard(card, list.current) : null;
    if (measuredMetrics) setMetrics(measuredMetrics);
  });

  // Runs `change`, which lays the list out again, keeping the first card at or below the
  // viewport's top at the same place on the screen.
  const keepInPlace = (change: () => void) => {
    const area = scroller.current;
    const listElement = list.current;
    if (!area || !listElement) return change();
    const laidOut = () => {
      const { sections: now, columns: cols } = latest.current;
      return { now, cols, boxes: layoutSections(cols).boxes };
    };
    const before = laidOut();
    const viewTop = area.scrollTop - listElement.offsetTop;
    let anchor: { id: string; top: number } | null = null;
    for (let k = 0; k < before.cols.length && !anchor; k++) {
      const i = before.cols[k].firstAtOrBelow(viewTop - before.boxes[k].cardsTop);
      if (i < before.cols[k].count) anchor = { id: before.now[k].items[i].id, top: before.boxes[k].cardsTop + before.cols[k].top(i) };
    }
    change();
    if (!anchor) return;
    const after = laidOut();
    const place = latest.current.places.get(anchor.id);
    if (!place) return;
    const moved = after.boxes[place[0]].cardsTop + after.cols[place[0]].top(place[1]) - anchor.top;
    if (moved !== 0) area.scrollTop += moved;
  };
  const keep = useRef(keepInPlace);
  keep.current = keepInPlace;

  // Drawn cards are watched for their size: the first report of each is its drawn height.
  const watcher = useRef<ResizeObserver | null>(null);
  const watched = useRef(new Set<Element>());
  useLayoutEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(entries => {
      const { sections: current, columns: cols, places: at, metrics: widths } = latest.current;
      let widthChanged = false;
      const drawn: { mention: Mention; k: number; i: number; height: number }[] = [];
      for (const entry of entries) {
        const card = entry.target as HTMLElement;
        const place = at.get(card.dataset.mentionId ?? '');
        if (!card.isConnected || !place) continue;
        const size = entry.borderBoxSize?.[0];
        const box = size ? null : card.getBoundingClientRect();
        const height = size ? size.blockSize : box!.height;
        const width = size ? size.inlineSize : box!.width;
        if (height <= 0) continue;
        if (widths && Math.abs(width - widths.cardWidth) > 0.5) widthChanged = true;
        drawn.push({ mention: current[place[0]].items[place[1]], k: place[0], i: place[1], height });
      }
      if (widthChanged) {
        // Every estimate and every height measured before is for the old width.
        const card = cardsIn(list.current)[0];
        const next = card && list.current ? measureCard(card, list.current) : null;
        keep.current(() => {
          measured.current = new WeakMap();
          for (const { mention, height } of drawn) measured.current.set(mention, height);
          flushSync(() => setMetrics(next));
        });
        return;
      }
      const changed = drawn.filter(({ k, i, height }) => cols[k].heights[i] !== height);
      for (const { mention, height } of drawn) measured.current.set(mention, height);
      if (changed.length === 0) return;
      keep.current(() => {
        for (const { k, i, height } of changed) cols[k].setHeight(i, height);
        flushSync(() => setCorrections(n => n + 1));
      });
    });
    watcher.current = observer;
    const seen = watched.current;
    return () => {
      observer.disconnect();
      seen.clear();
      watcher.current = null;
    };
  }, [list]);

  // After every draw: watch the cards that came into the document, let go of those that left.
  useLayoutEffect(() => {
    const observer = watcher.current;
    if (!observer) return;
    const cards = new Set<Element>(cardsIn(list.current));
    for (const card of watched.current) if (!cards.has(card)) observer.unobserve(card);
    for (const card of cards) if (!watched.current.has(card)) observer.observe(card);
    watched.current = cards;
  });

  // The estimates left after the first paint, a slice at a time; only those that differ from
  // the one line a card was given redraw the list.
  useEffect(() => {
    // Without an estimate (no card drawn yet, or no canvas) every card stays as it is.
    if (!estimate) return setSettledFor(columns);
    let next = 0;
    let cancel: (() => void) | null = null;
    const run = () => {
      const started = performance.now();
      const { sections: current, columns: cols } = latest.current;
      if (cols !== columns) return;
      const { heights: cache } = estimated.current;
      const changed: [number, number, number][] = [];
      while (next < pending.length && performance.now() - started < SLICE_MS) {
        for (const end = Math.min(pending.length, next + 64); next < end; next++) {
          const [k, i] = pending[next];
          const mention = current[k].items[i];
          if (measured.current.has(mention)) continue;
          let height = cache.get(mention);
          if (height === undefined) {
            height = estimate(mention, nowWhenLaidOut.current);
            cache.set(mention, height);
          }
          if (cols[k].heights[i] !== height) changed.push([k, i, height]);
        }
      }
      if (changed.length > 0)
        keep.current(() => {
          for (const [k, i, height] of changed) cols[k].setHeight(i, height);
          flushSync(() => setCorrections(n => n + 1));
        });
      if (next < pending.length) cancel = nextSlice(run);
      else setSettledFor(columns);
    };
    cancel = nextSlice(run);
    return () => cancel?.();
  }, [columns, pending, estimate]);

  const { boxes, total } = layoutSections(columns);
  return { columns, boxes, total, settled: settledFor === columns };
}
