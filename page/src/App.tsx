// The top of the page: start-up, onboarding, and the sidebar beside the active view.
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { defaultServices, type AppServices } from './services';
import { searchWhenOpen } from './store/search';
import type { Mention } from './store/types';
import { useAppRoot } from './useAppRoot';
import { useDesktop } from './useDesktop';
import { MentionDrawer } from './views/drawer/MentionDrawer';
import { useKeys } from './views/keys/useKeys';
import { MapView } from './views/map/MapView';
import { SearchPalette } from './views/search/SearchPalette';
import { Onboarding } from './views/shell/Onboarding';
import { Sidebar } from './views/shell/Sidebar';
import { SettingsView } from './views/settings/SettingsView';
import { Toast } from './views/toast/Toast';
import { TriageView } from './views/triage/TriageView';

/**
 * When the drawer closes with the focus inside it, the focus goes back to the card of the mention
 * it showed. The card may not be drawn (the list draws only the cards near the viewport, and a
 * mention that was just dealt with has none): then the Triage list takes it, so the next key
 * still lands in Triage.
 */
function useFocusReturn(selectedId: string | null) {
  const shown = useRef<string | null>(null);
  useLayoutEffect(() => {
    const closed = shown.current;
    shown.current = selectedId;
    if (closed === null || selectedId !== null) return;
    const active = document.activeElement;
    // Focus the drawer lost to its own unmounting sits on the body; elsewhere it was put on purpose.
    if (active !== null && active !== document.body) return;
    const card = [...document.querySelectorAll<HTMLElement>('[data-mention-id]')].find(
      element => element.dataset.mentionId === closed && element.getAttribute('role') !== 'dialog',
    );
    if (card) {
      card.focus();
      if (document.activeElement === card) return;
    }
    const list = document.querySelector<HTMLElement>('[data-testid="triage-view"]');
    list?.focus({ preventScroll: true });
  }, [selectedId]);
}

type AppRootProps = { services?: AppServices };

export function AppRoot({ services = defaultServices }: AppRootProps) {
  // The services are fixed for the root's life; a new object on a re-render must not restart it.
  const [fixedServices] = useState(services);
  const root = useAppRoot(fixedServices);
  const userName = root.preferences.userName || null;
  useFocusReturn(root.selectedMention?.id ?? null);
  const waiting = useMemo(() => root.mentions.filter(m => m.status === 'new').length, [root.mentions]);
  useDesktop({ waiting, onShowTriage: root.showTriage }, fixedServices);
  const onboarding = !root.loading && userName === null;
  const [searchOpen, setSearchOpen] = useState(false);
  const [search] = useState(() => searchWhenOpen(fixedServices.getDatabase));
  // A found mention opens in the drawer over Triage, whatever its status.
  const openFound = (mention: Mention) => {
    setSearchOpen(false);
    root.showTriage();
    root.openMention(mention);
  };
  const keys = useKeys(
    {
      openMention: root.openMention,
      dismiss: root.dismiss,
      openSnoozeMenu: root.openSnoozeMenu,
      undo: root.undo,
      openUrl: root.openUrl,
      selectView: root.selectView,
      openSearch: () => setSearchOpen(true),
    },
    {
      // The open palette takes every key itself.
      off: onboarding || searchOpen,
      activeView: root.activeView,
      drawerMention: root.activeView === 'triage' ? root.selectedMention : null,
      menuOpen: root.snoozeMenuFor !== null,
    },
  );

  if (onboarding) {
    return <Onboarding onSubmit={root.saveName} busy={root.onboardingBusy} error={root.onboardingError} />;
  }

  return (
    <div data-testid="main-layout" className="main-layout">
      <Sidebar
        active={root.activeView}
        onSelect={root.selectView}
        connectedSources={root.connectedSources}
        userName={userName}
        onSearch={() => setSearchOpen(true)}
      />
      {root.activeView === 'triage' &&
        (root.loading ? (
          <div data-testid="loading" className="loading">
            Loading…
          </div>
        ) : (
          <TriageView
            mentions={root.mentions}
            onSelect={root.openMention}
            userName={userName}
            navigator={keys.triage}
          />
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
          onSnooze={root.openSnoozeMenu}
          onDismiss={root.dismiss}
          snoozeMenuOpen={root.snoozeMenuFor === root.selectedMention.id}
          onSnoozeUntil={root.snooze}
          onCloseSnoozeMenu={root.closeSnoozeMenu}
          onDraftChange={root.saveDraft}
          onMoveToTriage={root.moveToTriage}
          flushRef={root.draftFlush}
        />
      )}
      {searchOpen && <SearchPalette search={search} onOpen={openFound} onClose={() => setSearchOpen(false)} />}
      <Toast toast={root.toast} onUndo={root.undo} onHold={root.holdToast} />
      {keys.sheet}
    </div>
  );
}
