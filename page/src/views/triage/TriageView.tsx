// The opening view: a greeting, a count, and the new mentions grouped by urgency.
import { startTransition, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type Ref } from 'react';
import type { Mention, UrgencyBucket } from '../../store/types';
import { greeting } from './greeting';
import { HEADER_HEIGHT, RULE_SPACE_ABOVE, RULE_SPACE_BELOW, SECTION_GAP, cardsInBand } from './listLayout';
import { MentionCard } from './MentionCard';
import { useCardHeights } from './useCardHeights';
import { useViewportBand } from './useViewportBand';

type TriageViewProps = {
  /** The root's list of waiting mentions, newest first; only new mentions are shown. */
  mentions: readonly Mention[];
  onSelect: (mention: Mention) => void;
  userName: string | null;
  /** The current time, for the greeting and the relative times; read when the view renders. */
  now?: Date;
  /** Filled with the way the page's keys move the focus between the cards. */
  navigator?: Ref<TriageNavigator>;
};

/** The cards in reading order, for the keys: every section's, most urgent first. */
export type TriageNavigator = {
  /** The mention whose card holds the focus, or null. */
  focused: () => Mention | null;
  /** Moves the focus `by` cards on in reading order, across sections, stopping at either end; from no focused card to the first. */
  move: (by: number) => void;
  /** Focuses the card of this mention and scrolls it into sight, also one not drawn yet. */
  focus: (id: string) => void;
  /** The card that takes the focus when this one leaves the list: the next, or else the one before. */
  neighbour: (id: string) => string | null;
};

export const BUCKETS: readonly { bucket: UrgencyBucket; label: string; dot: string }[] = [
  { bucket: 'overdue', label: 'Overdue', dot: 'var(--overdue)' },
  { bucket: 'today', label: 'Today', dot: 'var(--today)' },
  { bucket: 'week', label: 'This week', dot: 'var(--week)' },
  { bucket: 'someday', label: 'Someday', dot: 'var(--someday)' },
];

function groupWaiting(mentions: readonly Mention[]) {
  const waiting = mentions.filter(m => m.status === 'new');
  const sections = BUCKETS.map(b => ({ ...b, items: waiting.filter(m => m.urgencyBucket === b.bucket) })).filter(
    s => s.items.length > 0,
  );
  return { count: waiting.length, sections };
}

const cardIdOf = (target: EventTarget | null) =>
  target instanceof Element ? (target.closest('[data-mention-id]')?.getAttribute('data-mention-id') ?? null) : null;

/** The card element of a mention inside the list, if it is drawn. Ids are the sources' own texts. */
const cardElement = (list: HTMLElement | null, id: string) =>
  list?.querySelector<HTMLElement>(`[data-mention-id="${id.replace(/["\\]/g, '\\$&')}"]`) ?? null;

/** Where a card the keys reach out of sight is brought to: this far into the view, as a share of its height. */
export const SCROLL_TO = 1 / 3;

/**
 * Focuses a drawn card and brings it into sight. A card in sight stays where it is. One out of
 * sight is brought a third of the way into the view from the edge it came in at, rather than just
 * inside that edge: the cards after it come into sight with it, so the next presses move the focus
 * without scrolling (each scroll repaints the view), and some of what came before stays in sight.
 */
function focusCard(card: HTMLElement, scroller: HTMLElement | null) {
  card.focus({ preventScroll: true });
  if (!scroller) return;
  const view = scroller.getBoundingClientRect();
  const box = card.getBoundingClientRect();
  if (box.top >= view.top && box.bottom <= view.bottom) return;
  const height = scroller.clientHeight || view.height;
  // Going up, the cards before it come into sight with it: a third of the way up from the bottom.
  const wanted = box.top < view.top ? height * (1 - SCROLL_TO) - box.height : height * SCROLL_TO;
  const to = Math.max(0, Math.min(height - box.height, wanted));
  scroller.scrollTop += box.top - view.top - to;
}

export function TriageView({ mentions, onSelect, userName, now = new Date(), navigator }: TriageViewProps) {
  // A scroll redraws the view; the grouping is redone only when the list itself changes.
  const { count, sections } = useMemo(() => groupWaiting(mentions), [mentions]);
  // The cards in reading order and where each stands in it, built on the first key that asks.
  const order = useMemo(() => {
    let built: { items: Mention[]; index: Map<string, number> } | null = null;
    return () => {
      if (!built) {
        const items = sections.flatMap(s => s.items);
        built = { items, index: new Map(items.map((m, i) => [m.id, i])) };
      }
      return built;
    };
  }, [sections]);
  const scroller = useRef<HTMLElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const band = useViewportBand(scroller, list);
  const { columns, boxes, total, settled } = useCardHeights(sections, scroller, list, now, band.to);
  // Only the cards near the viewport are in the document. A card holding the focus stays in it
  // wherever it has scrolled to, so the focus is never dropped to the page.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  // The card Tab enters the list at: the last one focused while it is drawn, else the first drawn.
  const [currentId, setCurrentId] = useState<string | null>(null);
  // A card the keys asked for that was not drawn yet: it is focused once it is.
  const pendingFocus = useRef<string | null>(null);
  const onFocus = (event: FocusEvent) => {
    const id = cardIdOf(event.target);
    // The focus itself is drawn by the browser at once; what the list keeps of it (the tab stop,
    // the card to keep drawn) can wait until after that paint, so a key moving the focus costs
    // the list no render before it. The card just focused is in sight, so nothing drops it meanwhile.
    startTransition(() => {
      setFocusedId(id);
      if (id !== null) setCurrentId(id);
    });
  };
  const onBlur = (event: FocusEvent) => {
    if (cardIdOf(event.relatedTarget) === null) setFocusedId(null);
  };

  const focusMention = (id: string) => {
    if (!order().index.has(id)) return;
    const card = cardElement(list.current, id);
    if (card) {
      pendingFocus.current = null;
      focusCard(card, scroller.current);
      return;
    }
    // Drawn on the next render as the focused card, wherever it is; focused and scrolled to then.
    pendingFocus.current = id;
    setFocusedId(id);
    setCurrentId(id);
  };
  const latestFocus = useRef(focusMention);
  latestFocus.current = focusMention;

  useLayoutEffect(() => {
    const id = pendingFocus.current;
    if (id === null) return;
    const card = cardElement(list.current, id);
    if (!card) return;
    pendingFocus.current = null;
    focusCard(card, scroller.current);
    band.remeasure();
  });

  useImperativeHandle(
    navigator,
    () => ({
      focused: () => {
        const id = cardIdOf(document.activeElement);
        if (id === null || !list.current?.contains(document.activeElement)) return null;
        const { items, index } = order();
        const at = index.get(id);
        return at === undefined ? null : items[at];
      },
      move: by => {
        const { items, index } = order();
        if (items.length === 0) return;
        const id = cardIdOf(document.activeElement);
        const at = id !== null && list.current?.contains(document.activeElement) ? index.get(id) : undefined;
        const target = at === undefined ? 0 : Math.min(items.length - 1, Math.max(0, at + by));
        latestFocus.current(items[target].id);
      },
      focus: id => latestFocus.current(id),
      neighbour: id => {
        const { items, index } = order();
        const at = index.get(id);
        if (at === undefined) return null;
        return items[at + 1]?.id ?? items[at - 1]?.id ?? null;
      },
    }),
    [order],
  );

  const drawnSections = sections.map(({ items }, s) => {
    const [first, end] = cardsInBand(boxes[s], columns[s], band.from, band.to);
    const shown = Array.from({ length: end - first }, (_, i) => first + i);
    const kept = focusedId === null ? -1 : items.findIndex(m => m.id === focusedId);
    // In reading order, so the focus moves on from it to the cards in sight.
    if (kept >= 0 && (kept < first || kept >= end)) shown.splice(kept < first ? 0 : shown.length, 0, kept);
    return shown;
  });
  // Tab stops at one card only: the current one while it is drawn, else the first card drawn.
  const drawnIds = drawnSections.flatMap((shown, s) => shown.map(i => sections[s].items[i].id));
  const tabStop = currentId !== null && drawnIds.includes(currentId) ? currentId : (drawnIds[0] ?? null);

  return (
    // Focusable by the page only: when the card the focus was on leaves, the view holds the focus,
    // so the next key still lands in Triage.
    <main ref={scroller} data-testid="triage-view" className="view triage-view" tabIndex={-1}>
      <h1 className="view-title">{greeting(now, userName)}</h1>
      <p data-testid="triage-count" className="view-subtitle triage-count" role="status" aria-live="polite">
        {count} things are waiting for you.
      </p>
      {sections.length === 0 && (
        <p className="view-subtitle">Nothing needs you right now.</p>
      )}
      {/* The list is as tall as all its cards would be, so the scroll bar tells the truth. The
          fixed heights the list's arithmetic works with are set here, from the same constants;
          the cards' own follow from their texts. */}
      <div
        ref={list}
        data-testid="triage-list"
        className="triage-list"
        onFocus={onFocus}
        onBlur={onBlur}
        data-heights={settled ? 'settled' : 'estimating'}
        style={{ height: total }}
      >
        {sections.map(({ bucket, label, dot, items }, s) => {
          const box = boxes[s];
          const column = columns[s];
          const shown = drawnSections[s];
          return (
            <section
              key={bucket}
              aria-label={label}
              data-testid={`triage-section-${bucket}`}
              className="triage-section"
              style={{ height: box.height, marginBottom: SECTION_GAP }}
            >
              <header className="triage-section-header" style={{ height: HEADER_HEIGHT }}>
                <span className="dot triage-section-dot" style={{ '--dot': dot }} />
                <h2 className="section-label triage-section-label" style={{ lineHeight: `${HEADER_HEIGHT}px` }}>
                  {label}
                </h2>
                <span
                  data-testid="section-count"
                  className="triage-section-count"
                  style={{ lineHeight: `${HEADER_HEIGHT}px` }}
                >
                  {items.length}
                </span>
              </header>
              <div
                className="triage-section-rule"
                style={{ margin: `${RULE_SPACE_ABOVE}px 0 ${RULE_SPACE_BELOW}px` }}
              />
              <ul className="triage-cards" style={{ height: box.cardsHeight }}>
                {shown.map(i => (
                  <MentionCard
                    key={items[i].id}
                    mention={items[i]}
                    onSelect={onSelect}
                    now={now}
                    top={column.top(i)}
                    tabStop={items[i].id === tabStop}
                    position={i + 1}
                    setSize={items.length}
                  />
                ))}
              </ul>
            </section>
          );
        })}
      </div>
    </main>
  );
}
