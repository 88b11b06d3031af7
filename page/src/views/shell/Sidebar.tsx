// The dark column at the left: brand, navigation, connected sources and the user.
import { sourcePalette } from '../theme/palette';
import { BrandMark } from './BrandMark';
import { initials } from './initials';
import { NavIcon, SearchIcon } from './NavIcon';
import type { ViewName } from './viewName';

export type ConnectedSource = { id: string; name: string };

type SidebarProps = {
  active: ViewName;
  onSelect: (view: ViewName) => void;
  connectedSources: readonly ConnectedSource[];
  userName: string | null;
  /** Opens search; the sidebar shows its Search control only when given. */
  onSearch?: () => void;
};

const LABELS: Record<ViewName, string> = { triage: 'Triage', map: 'Map', settings: 'Settings' };

function NavItem({ view, active, onSelect }: { view: ViewName; active: boolean; onSelect: SidebarProps['onSelect'] }) {
  return (
    <button
      type="button"
      className="nav-item"
      aria-current={active ? 'page' : undefined}
      data-testid={`nav-${view}`}
      onClick={() => onSelect(view)}
    >
      <NavIcon view={view} />
      <span>{LABELS[view]}</span>
    </button>
  );
}

export function Sidebar({ active, onSelect, connectedSources, userName, onSearch }: SidebarProps) {
  const item = (view: ViewName) => <NavItem view={view} active={active === view} onSelect={onSelect} />;
  return (
    <nav aria-label="Sidebar" data-testid="sidebar" className="sidebar">
      <div className="sidebar-brand">
        <BrandMark size={26} radius={8} glyph={14} />
        <span className="sidebar-brand-name">Stillvane</span>
      </div>

      {onSearch && (
        <button
          type="button"
          className="sidebar-search"
          data-testid="sidebar-search"
          aria-keyshortcuts="Control+K /"
          onClick={() => onSearch()}
        >
          <SearchIcon />
          <span className="sidebar-search-label">Search</span>
          <kbd className="sidebar-search-hint" aria-hidden="true">
            Ctrl K
          </kbd>
        </button>
      )}

      <div className="sidebar-nav">
        {item('triage')}
        {item('map')}
      </div>

      {connectedSources.length > 0 && (
        <section aria-label="Sources" data-testid="sidebar-sources">
          <div className="sidebar-rule" />
          <div className="sidebar-sources-label">Sources</div>
          {connectedSources.map(source => (
            <div key={source.id} data-testid={`sidebar-source-${source.id}`} className="sidebar-source">
              <span data-testid="source-dot" className="dot" style={{ '--dot': sourcePalette(source.id).foreground }} />
              <span className="sidebar-source-name">{source.name}</span>
            </div>
          ))}
        </section>
      )}

      <div className="spacer" />

      {item('settings')}

      <div data-testid="user-row" className="user-row">
        <div data-testid="user-initials" className="user-initials">
          {initials(userName)}
        </div>
        <span data-testid="user-name" className="user-name">
          {userName || 'You'}
        </span>
      </div>
    </nav>
  );
}
