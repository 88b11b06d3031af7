// The top of the page: start-up, onboarding, and the sidebar beside the active view.
import { useState } from 'react';
import { defaultServices, type AppServices } from './services';
import { useAppRoot } from './useAppRoot';
import { Onboarding } from './views/shell/Onboarding';
import { Sidebar } from './views/shell/Sidebar';
import { ViewTitle } from './views/shell/ViewTitle';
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
    <div
      data-testid="main-layout"
      style={{ display: 'flex', width: '100vw', height: '100vh', position: 'relative', overflow: 'hidden' }}
    >
      <Sidebar
        active={root.activeView}
        onSelect={root.selectView}
        connectedSources={root.connectedSources}
        userName={userName}
      />
      {root.activeView === 'triage' &&
        (root.loading ? (
          <div
            data-testid="loading"
            style={{
              flex: 1,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              color: 'var(--ink-muted)',
            }}
          >
            Loading…
          </div>
        ) : (
          <TriageView mentions={root.mentions} onSelect={root.openMention} userName={userName} />
        ))}
      {root.activeView === 'map' && <ViewTitle title="Map" />}
      {root.activeView === 'settings' && <ViewTitle title="Settings" />}
      {/* The mention drawer lies over the right-hand area, fed by root.selectedMention. */}
    </div>
  );
}
