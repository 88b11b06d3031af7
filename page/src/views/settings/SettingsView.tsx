// Where sources are connected and the user says how gentle Stillvane should be. Every change is
// saved the moment it is made.
import { SOURCES } from '../../sources';
import type { PreferenceKey, Preferences } from '../../store/types';
import { CadenceCard } from './CadenceCard';
import { ConnectorRow, type ConnectionActions } from './ConnectorRow';
import { QuietHoursCard } from './QuietHoursCard';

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
    <main data-testid="settings-view" className="view settings-view">
      <h1 className="view-title">Settings</h1>
      <p className="view-subtitle settings-intro">
        Connect your tools and set how gentle you want this to be.
      </p>
      <div className="settings-columns">
        <section className="settings-sources">
          <h2 className="settings-column-header">Connected sources</h2>
          <div className="settings-rows">
            {/* Every source has its row, whether or not its connector is registered. */}
            {SOURCES.map(source => (
              <ConnectorRow key={source.id} id={source.id} displayName={source.name} actions={connectionActions} />
            ))}
          </div>
        </section>
        <section className="settings-preferences">
          <h2 className="settings-column-header">How gentle should this be?</h2>
          <div className="settings-cadence">
            <CadenceCard value={preferences.digestCadence} onChange={value => change('digestCadence', value)} />
          </div>
          <h2 className="settings-column-header">Quiet hours</h2>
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
      <footer data-testid="settings-footer" className="settings-footer" />
    </main>
  );
}
