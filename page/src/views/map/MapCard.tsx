// One mention on the Map: for looking only, nothing happens on a click.
import type { Mention } from '../../store/types';
import { classes } from '../classes';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';
import { cardName } from '../triage/cardName';

type MapCardProps = {
  mention: Mention;
  /** The earliest mention of a thread group. */
  hub: boolean;
  /** A mention with nothing linked to it. */
  dashed: boolean;
  /** The moment the relative time is measured against. */
  now?: Date;
};

export function MapCard({ mention, hub, dashed, now = new Date() }: MapCardProps) {
  const when = relativeTime(mention.createdAt, now);
  // Nothing happens on a click, but the keyboard still reaches every card to have it read out.
  return (
    <div
      tabIndex={0}
      role="group"
      aria-label={cardName(mention, when)}
      data-testid={dashed ? 'map-standalone-card' : 'map-card'}
      data-mention-id={mention.id}
      data-hub={hub ? 'true' : undefined}
      className={classes('card map-card', hub && 'map-card-hub', dashed && 'map-card-standalone')}
    >
      <div className="map-card-heading">
        <SourceBadge source={mention.source} size={hub ? 24 : 22} radius={8} />
        <span data-testid="map-card-title" className="map-card-title">
          {mention.contextTitle}
        </span>
      </div>
      <div data-testid="map-card-byline" className="map-card-byline">
        {mention.author} · {when}
      </div>
    </div>
  );
}
