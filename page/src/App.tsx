// The top of the page: start-up, onboarding, and the sidebar beside the active view.
import { useState } from 'react';
import { defaultServices, type AppServices } from './services';
import { useAppRoot } from './useAppRoot';
import { MentionDrawer } from './views/drawer/MentionDrawer';
import { MapView } from './views/map/MapView';
import { Onboarding } from './views/shell/Onboarding';
import { Sidebar } from './views/shell/Sidebar';
import { SettingsView } from './views/settings/SettingsView';
import { TriageView } from './views/triage/TriageView';

type AppRootProps = { services?: AppServices };

export function AppRoot({ services = defaultServices }: AppRootProps) {
  // The services are fixed for the root's life; a new object on a re-render must not restart it.
  const [fixedServices] = useState(services);
  const root = useAppRoot(fixedServices);
  const userName = root.preferences.userName || null;

  if (!root.loading && userName === null) {
    return <Onboarding onSubmit={root.saveName} busy={root.onboardingBusy} error={root.onboardingError} />;
  }

  return (
    <div data-testid="main-layout" className="main-layout">
      <Sidebar
        active={root.activeView}
        onSelect={root.selectView}
        connectedSources={root.connectedSources}
        userName={userName}
      />
      {root.activeView === 'triage' &&
        (root.loading ? (
          <div data-testid="loading" className="loading">
            Loading…
          </div>
        ) : (
          <TriageView mentions={root.mentions} onSelect={root.openMention} userName={userName} />
        ))}
      {root.activeView === 'map' && <MapView mentions={root.mentions} onNavigateToTriage={root.showTriage} />}
      {root.activeView === 'settings' && (
        <SettingsView
          preferences={root.preferences}
          onChangePreference={root.changePreference}
          connectionActions={root.connectionActions}
        />
      )}
      {root.activeView === 'triage' && root.selectedMention !== null && (
        // Keyed by mention, so another mention never inherits the reply being edited.
        <MentionDrawer
          key={root.selectedMention.id}
          mention={root.selectedMention}
          onClose={root.closeMention}
          onSend={root.sendReply}
          onSnooze={root.snooze}
          onDismiss={root.dismiss}
        />
      )}
    </div>
  );
}
