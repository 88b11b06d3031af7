// One mention in the Triage list.
import { memo } from 'react';
import type { Mention } from '../../store/types';
import { bucketPalette } from '../theme/palette';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';
import { CARD_HEIGHT } from './listLayout';

/** One line, cut off with an ellipsis where it is too long. */
const cut = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

type MentionCardProps = {
  mention: Mention;
  onSelect: (mention: Mention) => void;
  /** The moment the relative time is measured against. */
  now: Date;
  /** Offset from the top of its section's column of cards. */
  top: number;
};

/**
 * What a card shows of `now`: nothing when it has a due date, else the relative time. A card is
 * drawn again only when its mention, its action or that text changes; the root keeps the same
 * mention object across re-reads of the store for as long as the mention is unchanged.
 */
const timeShown = ({ mention, now }: MentionCardProps) =>
  mention.dueDate !== undefined ? null : relativeTime(mention.createdAt, now);

const sameCard = (before: MentionCardProps, after: MentionCardProps) =>
  before.mention === after.mention &&
  before.onSelect === after.onSelect &&
  before.top === after.top &&
  timeShown(before) === timeShown(after);

export const MentionCard = memo(function MentionCard({ mention, onSelect, now, top }: MentionCardProps) {
  const due = mention.dueDate;
  // A bucket outside the four has no pair; fall back to the quiet one rather than fail to draw.
  const pill = bucketPalette[mention.urgencyBucket] ?? bucketPalette.someday;
  return (
    <article
      className="mention-card"
      data-testid="mention-card"
      data-mention-id={mention.id}
      onClick={() => onSelect(mention)}
      style={{
        // The list places every card by arithmetic and draws only those near the viewport, so a
        // card is exactly CARD_HEIGHT tall whatever its texts: both lines are cut, not wrapped.
        position: 'absolute',
        top,
        left: 0,
        right: 0,
        height: CARD_HEIGHT,
        display: 'flex',
        alignItems: 'flex-start',
        gap: 14,
        background: 'var(--card-bg)',
        border: '1px solid var(--card-border)',
        borderRadius: 12,
        padding: '14px 16px',
        cursor: 'pointer',
      }}
    >
      <SourceBadge source={mention.source} size={30} radius={9} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'baseline', columnGap: 6, height: 16, lineHeight: '16px' }}>
          <span
            title={mention.contextTitle}
            style={{ ...cut, fontSize: 13.5, fontWeight: 600 }}
          >
            {mention.contextTitle}
          </span>
          <span style={{ ...cut, flexShrink: 0, maxWidth: '40%', fontSize: 12, color: 'var(--ink-faint)' }}>
            · {mention.author}
          </span>
        </div>
        <div style={{ ...cut, marginTop: 3, height: 15, lineHeight: '15px', fontSize: 13, color: 'var(--ink-muted)' }}>
          {mention.snippet}
        </div>
      </div>
      {due !== undefined ? (
        <span
          data-testid="due-pill"
          style={{
            fontSize: 11,
            fontWeight: 600,
            padding: '3px 8px',
            borderRadius: 100,
            whiteSpace: 'nowrap',
            background: pill.background,
            color: pill.foreground,
          }}
        >
          {due}
        </span>
      ) : (
        <time
          dateTime={mention.createdAt}
          style={{ fontSize: 11, color: 'var(--ink-faint)', whiteSpace: 'nowrap' }}
        >
          {relativeTime(mention.createdAt, now)}
        </time>
      )}
    </article>
  );
}, sameCard);
