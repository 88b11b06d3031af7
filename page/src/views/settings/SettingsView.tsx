// Where sources are connected and the user says how gentle Stillvane should be. Every change is
// saved the moment it is made.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { preferenceText } from '../../store/preferences';
import { defaultPreferences, type PreferenceKey, type Preferences } from '../../store/types';
import { CadenceCard } from './CadenceCard';
import { ConnectorRow } from './ConnectorRow';
import { QuietHoursCard } from './QuietHoursCard';
import { defaultSettingsServices, type SettingsServices } from './settingsServices';

/** The rows, always all three and in this order, whether or not each connector is registered yet. */
export const SOURCE_ROWS: readonly { id: string; displayName: string }[] = [
  { id: 'slack', displayName: 'Slack' },
  { id: 'outlook', displayName: 'Outlook' },
  { id: 'jira', displayName: 'Jira & Confluence' },
];

const columnHeader: CSSProperties = {
  margin: '0 0 12px',
  fontSize: 13,
  fontWeight: 600,
  color: 'oklch(30% 0.012 260)',
};

type SettingsViewProps = { services?: SettingsServices };

export function SettingsView({ services = defaultSettingsServices }: SettingsViewProps) {
  const [fixedServices] = useState(services);
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  // What the user changed before the stored record arrived; the late read must not undo it.
  const changed = useRef<Partial<Preferences>>({});

  useEffect(() => {
    let current = true;
    (async () => {
      try {
        const stored = await fixedServices.loadPreferences(await fixedServices.getDatabase());
        if (current) setPreferences({ ...stored, ...changed.current });
      } catch {
        // Unreadable: the defaults stay on screen.
      }
    })();
    return () => {
      current = false;
    };
  }, [fixedServices]);

  const change = <K extends PreferenceKey>(key: K, value: Preferences[K]) => {
    changed.current = { ...changed.current, [key]: value };
    setPreferences(shown => ({ ...shown, [key]: value }));
    // A failed write is not reported: the screen keeps the new value.
    void (async () => {
      await fixedServices.setPreference(await fixedServices.getDatabase(), key, preferenceText(value));
    })().catch(() => {});
  };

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
            {SOURCE_ROWS.map(row => (
              <ConnectorRow
                key={row.id}
                id={row.id}
                connector={fixedServices.getConnector(row.id)}
                displayName={row.displayName}
                store={fixedServices}
              />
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
