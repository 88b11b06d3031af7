// One mention in the Triage list.
import { memo, type KeyboardEvent } from 'react';
import type { Mention } from '../../store/types';
import { bucketPalette } from '../theme/palette';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';
import { cardName } from './cardName';

type MentionCardProps = {
  mention: Mention;
  onSelect: (mention: Mention) => void;
  /** The moment the relative time is measured against. */
  now: Date;
  /** Offset from the top of its section's column of cards. */
  top: number;
  /** The one card of the list that Tab stops at; the keys move the focus between the others. */
  tabStop: boolean;
  /** Its place in its section, from 1, and the section's number of cards: the list draws only some. */
  position: number;
  setSize: number;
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
  before.tabStop === after.tabStop &&
  before.position === after.position &&
  before.setSize === after.setSize &&
  timeShown(before) === timeShown(after);

export const MentionCard = memo(function MentionCard({
  mention,
  onSelect,
  now,
  top,
  tabStop,
  position,
  setSize,
}: MentionCardProps) {
  const due = mention.dueDate;
  // A bucket outside the four has no pair; fall back to the quiet one rather than fail to draw.
  const pill = bucketPalette[mention.urgencyBucket] ?? bucketPalette.someday;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    // Space would scroll the list; neither key is anything for the page's own key layer after this.
    event.preventDefault();
    event.stopPropagation();
    onSelect(mention);
  };
  return (
    <li
      className="card mention-card"
      data-testid="mention-card"
      data-mention-id={mention.id}
      data-key-card=""
      tabIndex={tabStop ? 0 : -1}
      aria-label={cardName(mention, due ?? relativeTime(mention.createdAt, now))}
      aria-posinset={position}
      aria-setsize={setSize}
      onClick={() => onSelect(mention)}
      onKeyDown={onKeyDown}
      // The list places every card at the sum of the heights above it; the card's own height
      // follows from its texts, and the list measures it once drawn.
      style={{ top }}
    >
      <SourceBadge source={mention.source} size={30} radius={9} />
      <div className="mention-card-body">
        <div className="mention-card-heading">
          <span className="mention-card-title">{mention.contextTitle}</span>
          <span className="mention-card-author">
            <span>· {mention.author}</span>
          </span>
        </div>
        <div className="mention-card-snippet">{mention.snippet}</div>
      </div>
      {due !== undefined ? (
        <span
          data-testid="due-pill"
          className="pill mention-card-due"
          style={{ '--pill-bg': pill.background, '--pill-fg': pill.foreground }}
        >
          {due}
        </span>
      ) : (
        <time dateTime={mention.createdAt} className="mention-card-time">
          {relativeTime(mention.createdAt, now)}
        </time>
      )}
    </li>
  );
}, sameCard);
