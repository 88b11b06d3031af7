// One thread on the Map: the hub card with the later mentions hanging from it.
import type { Mention } from '../../store/types';
import { MapCard } from './MapCard';

type ThreadGroupProps = {
  /** Hub first. */
  mentions: readonly Mention[];
  now?: Date;
};

export function ThreadGroup({ mentions, now }: ThreadGroupProps) {
  const [hub, ...rest] = mentions;
  if (hub === undefined) return null;
  return (
    <div
      data-testid="map-thread-group"
      data-thread-id={hub.threadId}
      className="map-thread"
    >
      <MapCard mention={hub} hub dashed={false} now={now} />
      <div data-testid="map-thread-members" className="map-thread-members">
        {rest.map(m => (
          <MapCard key={m.id} mention={m} hub={false} dashed={false} now={now} />
        ))}
      </div>
    </div>
  );
}
