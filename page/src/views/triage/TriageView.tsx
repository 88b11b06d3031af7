// The opening view: a greeting, a count, and the new mentions grouped by urgency.
import type { Mention, UrgencyBucket } from '../../store/types';
import { greeting } from './greeting';
import { MentionCard } from './MentionCard';
import { useProgressiveCount } from './useProgressiveCount';

type TriageViewProps = {
  /** The whole mention list, newest first; only new mentions are shown. */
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

export function TriageView({ mentions, onSelect, userName, now = new Date() }: TriageViewProps) {
  const waiting = mentions.filter(m => m.status === 'new');
  const sections = BUCKETS.map(b => ({ ...b, items: waiting.filter(m => m.urgencyBucket === b.bucket) })).filter(
    s => s.items.length > 0,
  );
  // Cards are added in reading order; a section whose turn has not come yet is not shown, so no
  // section ever appears below a cut-off one.
  const shownCount = useProgressiveCount(sections.reduce((n, s) => n + s.items.length, 0));
  let left = shownCount;
  const shown = sections.flatMap(section => {
    if (left <= 0) return [];
    const cards = section.items.slice(0, left);
    left -= cards.length;
    return [{ ...section, cards }];
  });

  return (
    <main
      data-testid="triage-view"
      style={{ flex: 1, minWidth: 0, height: '100%', overflowY: 'auto', padding: '30px 40px 24px 36px' }}
    >
      <h1 style={{ margin: '0 0 4px', fontSize: 22, fontWeight: 600 }}>{greeting(now, userName)}</h1>
      <p data-testid="triage-count" style={{ margin: '0 0 26px', fontSize: 13.5, color: 'var(--ink-muted)' }}>
        {waiting.length} things are waiting for you.
      </p>
      {sections.length === 0 && (
        <p style={{ margin: 0, fontSize: 13.5, color: 'var(--ink-muted)' }}>Nothing needs you right now.</p>
      )}
      {shown.map(({ bucket, label, dot, items, cards }) => (
        <section
          key={bucket}
          aria-label={label}
          data-testid={`triage-section-${bucket}`}
          style={{ marginBottom: 28 }}
        >
          <header style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ width: 7, height: 7, borderRadius: '50%', background: dot, flexShrink: 0 }} />
            <h2
              style={{
                margin: 0,
                fontSize: 12,
                fontWeight: 600,
                letterSpacing: 0.3,
                textTransform: 'uppercase',
                color: 'var(--ink-muted)',
              }}
            >
              {label}
            </h2>
            <span data-testid="section-count" style={{ fontSize: 12, color: 'var(--ink-faint)' }}>
              {items.length}
            </span>
          </header>
          <div style={{ height: 1, background: 'var(--border-hair)', margin: '10px 0 14px' }} />
          <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            {cards.map(m => (
              <MentionCard key={m.id} mention={m} onSelect={onSelect} now={now} />
            ))}
          </div>
        </section>
      ))}
    </main>
  );
}
