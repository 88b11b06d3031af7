// One mention on the Map: for looking only, nothing happens on a click.
import type { Mention } from '../../store/types';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';

type MapCardProps = {
  mention: Mention;
  /** The earliest mention of a thread group. */
  hub: boolean;
  /** A mention with nothing linked to it. */
  dashed: boolean;
  /** The moment the relative time is measured against. */
  now?: Date;
};

export const CARD_WIDTH = 220;

const oneLine = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

export function MapCard({ mention, hub, dashed, now = new Date() }: MapCardProps) {
  return (
    <div
      data-testid={dashed ? 'map-standalone-card' : 'map-card'}
      data-mention-id={mention.id}
      data-hub={hub ? 'true' : undefined}
      style={{
        width: CARD_WIDTH,
        flexShrink: 0,
        background: 'white',
        borderRadius: 12,
        padding: '12px 14px',
        borderWidth: 1,
        borderStyle: dashed ? 'dashed' : 'solid',
        borderColor: hub ? 'oklch(78% 0.05 258)' : 'var(--card-border)',
        boxShadow: hub ? '0 0 0 3px oklch(94% 0.018 258)' : '0 1px 3px oklch(20% 0.02 260 / 0.05)',
        opacity: dashed ? 0.75 : undefined,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 9, marginBottom: 6 }}>
        <SourceBadge source={mention.source} size={hub ? 24 : 22} radius={8} />
        <span
          data-testid="map-card-title"
          style={{ minWidth: 0, fontSize: hub ? 13 : 12.5, fontWeight: hub ? 700 : 600, ...oneLine }}
        >
          {mention.contextTitle}
        </span>
      </div>
      <div data-testid="map-card-byline" style={{ fontSize: 11.5, color: 'var(--ink-muted)', ...oneLine }}>
        {mention.author} · {relativeTime(mention.createdAt, now)}
      </div>
    </div>
  );
}
