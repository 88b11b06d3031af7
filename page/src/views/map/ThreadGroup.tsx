// One thread on the Map: the hub card with the later mentions hanging from it.
import type { Mention } from '../../store/types';
import { CARD_WIDTH, MapCard } from './MapCard';

type ThreadGroupProps = {
  /** Hub first. */
  mentions: readonly Mention[];
  now?: Date;
};

const INDENT = 20;
const RULE = 2;
const RULE_GAP = 20;

export function ThreadGroup({ mentions, now }: ThreadGroupProps) {
  const [hub, ...rest] = mentions;
  if (hub === undefined) return null;
  return (
    <div
      data-testid="map-thread-group"
      data-thread-id={hub.threadId}
      style={{
        width: CARD_WIDTH,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        gap: 14,
        // The indented cards stand out past the column by the indent and the rule; keep that
        // room so they never run into the next item on the map.
        marginRight: INDENT + RULE + RULE_GAP,
      }}
    >
      <MapCard mention={hub} hub dashed={false} now={now} />
      <div
        data-testid="map-thread-members"
        style={{
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
          marginLeft: INDENT,
          borderLeft: `${RULE}px solid var(--border-hair)`,
          paddingLeft: RULE_GAP,
        }}
      >
        {rest.map(m => (
          <MapCard key={m.id} mention={m} hub={false} dashed={false} now={now} />
        ))}
      </div>
    </div>
  );
}
