// The waiting mentions as a picture: shared threads drawn as groups, the rest standing alone.
import type { CSSProperties } from 'react';
import { SOURCES } from '../../sources';
import type { Mention } from '../../store/types';
import { buildMap } from './buildMap';
import { MapCard } from './MapCard';
import { ThreadGroup } from './ThreadGroup';

type MapViewProps = {
  /** The whole mention list, newest first; only new mentions are drawn. */
  mentions: readonly Mention[];
  /** Back to Triage as it is: no reload and no sync. */
  onNavigateToTriage: () => void;
  /** The current time, for the relative times; read when the view renders. */
  now?: Date;
};

const segment: CSSProperties = {
  fontSize: 12.5,
  padding: '6px 13px',
  borderRadius: 7,
  border: 'none',
  fontFamily: 'inherit',
  lineHeight: 'inherit',
};

const LEGEND: readonly { colour: string; label: string }[] = SOURCES.map(source => ({
  colour: `var(${source.colour})`,
  label: source.legendName,
}));

function ViewSwitch({ onNavigateToTriage }: Pick<MapViewProps, 'onNavigateToTriage'>) {
  return (
    <div
      role="group"
      aria-label="View"
      style={{ display: 'flex', gap: 2, padding: 3, borderRadius: 9, background: 'oklch(94% 0.006 80)', flexShrink: 0 }}
    >
      <button
        type="button"
        data-testid="map-switch-triage"
        onClick={() => onNavigateToTriage()}
        style={{ ...segment, background: 'none', color: 'var(--ink-muted)', cursor: 'pointer' }}
      >
        Triage
      </button>
      <span
        aria-current="page"
        data-testid="map-switch-map"
        style={{
          ...segment,
          background: 'white',
          color: 'var(--ink)',
          boxShadow: '0 1px 2px oklch(20% 0.02 260 / 0.08)',
          fontWeight: 600,
        }}
      >
        Map
      </span>
    </div>
  );
}

function Legend() {
  return (
    <div
      data-testid="map-legend"
      style={{
        position: 'sticky',
        left: 0,
        bottom: 0,
        alignSelf: 'flex-start',
        flexShrink: 0,
        marginTop: 24,
        display: 'flex',
        flexDirection: 'column',
        gap: 7,
        background: 'white',
        border: '1px solid var(--card-border)',
        borderRadius: 10,
        padding: '12px 14px',
      }}
    >
      <div
        style={{
          fontSize: 11,
          fontWeight: 600,
          letterSpacing: 0.3,
          textTransform: 'uppercase',
          color: 'var(--ink-muted)',
        }}
      >
        Legend
      </div>
      {LEGEND.map(({ colour, label }) => (
        <div key={label} style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span style={{ width: 8, height: 8, borderRadius: '50%', background: colour, flexShrink: 0 }} />
          <span style={{ fontSize: 11.5, color: 'var(--ink)' }}>{label}</span>
        </div>
      ))}
      <div style={{ fontSize: 11, color: 'var(--ink-faint)' }}>Dashed = nothing linked</div>
    </div>
  );
}

export function MapView({ mentions, onNavigateToTriage, now = new Date() }: MapViewProps) {
  const { groups, standalone } = buildMap(mentions);
  const empty = groups.length === 0 && standalone.length === 0;

  return (
    <main
      data-testid="map-view"
      style={{
        flex: 1,
        minWidth: 0,
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        padding: '30px 40px 24px 36px',
      }}
    >
      <header
        style={{
          display: 'flex',
          justifyContent: 'space-between',
          alignItems: 'flex-start',
          gap: 16,
          marginBottom: 22,
          flexShrink: 0,
        }}
      >
        <div>
          <h1 style={{ margin: '0 0 4px', fontSize: 22, fontWeight: 600 }}>Map</h1>
          <p style={{ margin: 0, fontSize: 13.5, color: 'var(--ink-muted)' }}>
            Mentions grouped by Slack thread — most things stand alone.
          </p>
        </div>
        <ViewSwitch onNavigateToTriage={onNavigateToTriage} />
      </header>

      <div
        data-testid="map-canvas"
        style={{
          flex: 1,
          minHeight: 0,
          display: 'flex',
          flexDirection: 'column',
          overflow: 'auto',
          background: 'oklch(99% 0.002 80)',
          border: '1px solid var(--border-hair)',
          borderRadius: 14,
          padding: 28,
        }}
      >
        {empty ? (
          <div
            data-testid="map-empty"
            style={{
              flex: 1,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              textAlign: 'center',
              fontSize: 13.5,
              color: 'var(--ink-muted)',
            }}
          >
            Nothing to map yet — once a few mentions share a Slack thread, they'll show up here connected.
          </div>
        ) : (
          <div
            data-testid="map-items"
            style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'flex-start', gap: 40, flexShrink: 0 }}
          >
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
