// Which stretch of the Triage list is near the viewport, kept up to date as the view scrolls and
// resizes. The stretch is the screen in sight with a screen more above and below, so a scroll of
// less than a screen per frame never shows an empty gap.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { CARD_STRIDE } from './listLayout';

/** Offsets from the list's top: the stretch whose cards are drawn. */
export type Band = { from: number; to: number };

/** Before the first measure, and wherever the scroller reports no height. */
const fallbackHeight = () => window.innerHeight || 800;

// The band widens to whole card strides, so it changes, and the list redraws, once a card
// has scrolled by rather than at every scroll event.
const snapped = (top: number, height: number): Band => ({
  from: Math.floor((top - height) / CARD_STRIDE) * CARD_STRIDE,
  to: Math.ceil((top + 2 * height) / CARD_STRIDE) * CARD_STRIDE,
});

/** The band, and a way to take it again at once (after the view has scrolled itself). */
export type ViewportBand = Band & { remeasure: () => void };

export function useViewportBand(scroller: RefObject<HTMLElement>, list: RefObject<HTMLElement>): ViewportBand {
  const [band, setBand] = useState(() => snapped(0, fallbackHeight()));
  const current = useRef(band);

  const measure = useCallback(() => {
    const area = scroller.current;
    if (!area) return;
    // Where the list begins inside the scrolled content, below the greeting and the count
    // line; the scroller is the list's offset parent.
    const listTop = list.current?.offsetTop ?? 0;
    const next = snapped(area.scrollTop - listTop, area.clientHeight || fallbackHeight());
    if (next.from === current.current.from && next.to === current.current.to) return;
    current.current = next;
    setBand(next);
  }, [scroller, list]);

  useLayoutEffect(() => {
    const area = scroller.current;
    if (!area) return;
    measure();

    // Scroll events can come many times a frame; one measure per frame is enough.
    let frame: number | null = null;
    const onScroll = () => {
      if (frame === null)
        frame = requestAnimationFrame(() => {
          frame = null;
          measure();
        });
    };
    area.addEventListener('scroll', onScroll, { passive: true });
    const resizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onScroll);
    resizes?.observe(area);
    return () => {
      area.removeEventListener('scroll', onScroll);
      resizes?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [scroller, measure]);

  // A scroll the view makes itself (the focus moved to a card out of sight) is measured in the
  // same frame, so the cards around the focused one are drawn with it rather than a frame later.
  return useMemo(() => ({ ...band, remeasure: measure }), [band, measure]);
}
