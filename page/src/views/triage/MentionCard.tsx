// One mention in the Triage list.
import { memo } from 'react';
import type { Mention } from '../../store/types';
import { bucketPalette } from '../theme/palette';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';

type MentionCardProps = {
  mention: Mention;
  onSelect: (mention: Mention) => void;
  /** The moment the relative time is measured against. */
  now: Date;
};

/**
 * What a card shows of `now`: nothing when it has a due date, else the relative time. A card is
 * drawn again only when its mention, its action or that text changes; the root keeps the same
 * mention object across re-reads of the store for as long as the mention is unchanged.
 */
const timeShown = ({ mention, now }: MentionCardProps) =>
  mention.dueDate !== undefined ? null : relativeTime(mention.createdAt, now);

const sameCard = (before: MentionCardProps, after: MentionCardProps) =>
  before.mention === after.mention && before.onSelect === after.onSelect && timeShown(before) === timeShown(after);

export const MentionCard = memo(function MentionCard({ mention, onSelect, now }: MentionCardProps) {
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
        display: 'flex',
        alignItems: 'flex-start',
        gap: 14,
        background: 'var(--card-bg)',
        border: '1px solid var(--card-border)',
        borderRadius: 12,
        padding: '14px 16px',
        cursor: 'pointer',
        // A long list is mostly out of sight: cards off screen skip layout and paint until they
        // scroll near, standing in at a card's usual height (then at their own, once drawn).
        // They stay in the document, so find in page, selection and accessibility see them all.
        // The stand-in size is the content box: a one-line card is 64 px with its padding and
        // border, so the list's length and the scroll bar are right before the cards are drawn.
        contentVisibility: 'auto',
        containIntrinsicSize: 'auto 34px',
      }}
    >
      <SourceBadge source={mention.source} size={30} radius={9} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'baseline', columnGap: 6 }}>
          <span style={{ fontSize: 13.5, fontWeight: 600, overflowWrap: 'anywhere' }}>{mention.contextTitle}</span>
          <span style={{ fontSize: 12, color: 'var(--ink-faint)' }}>· {mention.author}</span>
        </div>
        <div
          style={{
            marginTop: 3,
            fontSize: 13,
            color: 'var(--ink-muted)',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
        >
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
