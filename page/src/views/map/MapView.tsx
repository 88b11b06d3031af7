// The waiting mentions as a picture: shared threads drawn as groups, the rest standing alone.
import { SOURCES } from '../../sources';
import type { Mention } from '../../store/types';
import { buildMap } from './buildMap';
import { MapCard } from './MapCard';
import { ThreadGroup } from './ThreadGroup';

type MapViewProps = {
  /** The root's list of waiting mentions, newest first; only new mentions are drawn. */
  mentions: readonly Mention[];
  /** Back to Triage as it is: no reload and no sync. */
  onNavigateToTriage: () => void;
  /** The current time, for the relative times; read when the view renders. */
  now?: Date;
};

const LEGEND: readonly { colour: string; label: string }[] = SOURCES.map(source => ({
  colour: `var(${source.colour})`,
  label: source.legendName,
}));

function ViewSwitch({ onNavigateToTriage }: Pick<MapViewProps, 'onNavigateToTriage'>) {
  return (
    <div role="group" aria-label="View" className="view-switch">
      <button
        type="button"
        data-testid="map-switch-triage"
        onClick={() => onNavigateToTriage()}
        className="view-switch-option"
      >
        Triage
      </button>
      <span aria-current="page" data-testid="map-switch-map" className="view-switch-option">
        Map
      </span>
    </div>
  );
}

function Legend() {
  return (
    <div data-testid="map-legend" className="map-legend">
      <div className="section-label">Legend</div>
      {LEGEND.map(({ colour, label }) => (
        <div key={label} className="map-legend-row">
          <span className="dot" style={{ '--dot': colour }} />
          <span className="map-legend-label">{label}</span>
        </div>
      ))}
      <div className="map-legend-note">Dashed = nothing linked</div>
    </div>
  );
}

export function MapView({ mentions, onNavigateToTriage, now = new Date() }: MapViewProps) {
  const { groups, standalone } = buildMap(mentions);
  const empty = groups.length === 0 && standalone.length === 0;

  return (
    <main data-testid="map-view" className="view map-view">
      <header className="map-header">
        <div>
          <h1 className="view-title">Map</h1>
          <p className="view-subtitle">
            Mentions grouped by Slack thread — most things stand alone.
          </p>
        </div>
        <ViewSwitch onNavigateToTriage={onNavigateToTriage} />
      </header>

      <div data-testid="map-canvas" className="map-canvas">
        {empty ? (
          <div data-testid="map-empty" className="map-empty">
            Nothing to map yet — once a few mentions share a Slack thread, they'll show up here connected.
          </div>
        ) : (
          <div data-testid="map-items" className="map-items">
            {groups.map(group => (
              <ThreadGroup key={group[0].id} mentions={group} now={now} />
            ))}
            {standalone.map(m => (
              <MapCard key={m.id} mention={m} hub={false} dashed now={now} />
            ))}
          </div>
        )}
        <Legend />
      </div>
    </main>
  );
}
