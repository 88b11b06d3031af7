// Where sources are connected and the user says how gentle Stillvane should be. Every change is
// saved the moment it is made.
import type { CSSProperties } from 'react';
import { SOURCES } from '../../sources';
import type { PreferenceKey, Preferences } from '../../store/types';
import { CadenceCard } from './CadenceCard';
import { ConnectorRow, type ConnectionActions } from './ConnectorRow';
import { QuietHoursCard } from './QuietHoursCard';

const columnHeader: CSSProperties = {
  margin: '0 0 12px',
  fontSize: 13,
  fontWeight: 600,
  color: 'oklch(30% 0.012 260)',
};

type SettingsViewProps = {
  /** The preferences the root holds. */
  preferences: Preferences;
  /** Shows and stores a new value; called on every change, an unchanged choice included. */
  onChangePreference: <K extends PreferenceKey>(key: K, value: Preferences[K]) => void;
  /** How the source rows read, connect and disconnect their sources. */
  connectionActions: ConnectionActions;
};

export function SettingsView({ preferences, onChangePreference: change, connectionActions }: SettingsViewProps) {
  return (
    <main
      data-testid="settings-view"
      style={{ flex: 1, minWidth: 0, height: '100%', overflowY: 'auto', padding: '30px 48px 30px 36px' }}
    >
      <h1 style={{ margin: '0 0 4px', fontSize: 22, fontWeight: 600 }}>Settings</h1>
      <p style={{ margin: '0 0 28px', fontSize: 13.5, color: 'var(--ink-muted)' }}>
        Connect your tools and set how gentle you want this to be.
      </p>
      <div style={{ display: 'flex', gap: 36 }}>
        <section style={{ flex: '1.2 1 0', minWidth: 0 }}>
          <h2 style={columnHeader}>Connected sources</h2>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            {/* Every source has its row, whether or not its connector is registered. */}
            {SOURCES.map(source => (
              <ConnectorRow key={source.id} id={source.id} displayName={source.name} actions={connectionActions} />
            ))}
          </div>
        </section>
        <section style={{ flex: '1 1 0', minWidth: 0 }}>
          <h2 style={columnHeader}>How gentle should this be?</h2>
          <div style={{ marginBottom: 20 }}>
            <CadenceCard value={preferences.digestCadence} onChange={value => change('digestCadence', value)} />
          </div>
          <h2 style={columnHeader}>Quiet hours</h2>
          <QuietHoursCard
            enabled={preferences.quietHoursEnabled}
            start={preferences.quietHoursStart}
            end={preferences.quietHoursEnd}
            onToggle={() => change('quietHoursEnabled', !preferences.quietHoursEnabled)}
            onStartChange={value => change('quietHoursStart', value)}
            onEndChange={value => change('quietHoursEnd', value)}
          />
        </section>
      </div>
      <footer
        data-testid="settings-footer"
        style={{
          marginTop: 40,
          borderTop: '1px solid var(--border-hair)',
          paddingTop: 18,
          fontSize: 11.5,
          color: 'var(--ink-muted)',
        }}
      />
    </main>
  );
}
