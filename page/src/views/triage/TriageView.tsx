// The opening view: a greeting, a count, and the new mentions grouped by urgency.
import { useMemo, useRef, useState, type FocusEvent } from 'react';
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

export function TriageView({ mentions, onSelect, userName, now = new Date() }: TriageViewProps) {
  // A scroll redraws the view; the grouping is redone only when the list itself changes.
  const { count, sections } = useMemo(() => groupWaiting(mentions), [mentions]);
  const scroller = useRef<HTMLElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const band = useViewportBand(scroller, list);
  const { columns, boxes, total, settled } = useCardHeights(sections, scroller, list, now, band.to);
  // Only the cards near the viewport are in the document. A card holding the focus stays in it
  // wherever it has scrolled to, so the focus is never dropped to the page.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const cardIdOf = (target: EventTarget | null) =>
    target instanceof Element ? (target.closest('[data-mention-id]')?.getAttribute('data-mention-id') ?? null) : null;
  const onFocus = (event: FocusEvent) => setFocusedId(cardIdOf(event.target));
  const onBlur = (event: FocusEvent) => {
    if (cardIdOf(event.relatedTarget) === null) setFocusedId(null);
  };

  return (
    <main ref={scroller} data-testid="triage-view" className="view triage-view">
      <h1 className="view-title">{greeting(now, userName)}</h1>
      <p data-testid="triage-count" className="view-subtitle triage-count">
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
          const [first, end] = cardsInBand(box, column, band.from, band.to);
          const shown = Array.from({ length: end - first }, (_, i) => first + i);
          const kept = focusedId === null ? -1 : items.findIndex(m => m.id === focusedId);
          // In reading order, so the focus moves on from it to the cards in sight.
          if (kept >= 0 && (kept < first || kept >= end)) shown.splice(kept < first ? 0 : shown.length, 0, kept);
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
              <div className="triage-cards" style={{ height: box.cardsHeight }}>
                {shown.map(i => (
                  <MentionCard key={items[i].id} mention={items[i]} onSelect={onSelect} now={now} top={column.top(i)} />
                ))}
              </div>
            </section>
          );
        })}
      </div>
    </main>
  );
}
