// The dark column at the left: brand, navigation, connected sources and the user.
import { sourcePalette } from '../theme/palette';
import { BrandMark } from './BrandMark';
import { initials } from './initials';
import { NavIcon } from './NavIcon';
import type { ViewName } from './viewName';

export type ConnectedSource = { id: string; name: string };

type SidebarProps = {
  active: ViewName;
  onSelect: (view: ViewName) => void;
  connectedSources: readonly ConnectedSource[];
  userName: string | null;
};

const LABELS: Record<ViewName, string> = { triage: 'Triage', map: 'Map', settings: 'Settings' };

function NavItem({ view, active, onSelect }: { view: ViewName; active: boolean; onSelect: SidebarProps['onSelect'] }) {
  return (
    <div
      className="nav-item"
      role="button"
      aria-current={active ? 'page' : undefined}
      data-testid={`nav-${view}`}
      onClick={() => onSelect(view)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '8px 10px',
        borderRadius: 8,
        fontSize: 13.5,
        cursor: 'pointer',
        background: active ? 'var(--bg-sidebar-active)' : 'transparent',
        color: active ? 'oklch(95% 0.006 260)' : 'var(--sidebar-text)',
        fontWeight: active ? 600 : 500,
      }}
    >
      <NavIcon view={view} />
      <span>{LABELS[view]}</span>
    </div>
  );
}

export function Sidebar({ active, onSelect, connectedSources, userName }: SidebarProps) {
  const item = (view: ViewName) => <NavItem view={view} active={active === view} onSelect={onSelect} />;
  return (
    <nav
      aria-label="Sidebar"
      data-testid="sidebar"
      style={{
        width: 240,
        height: '100%',
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        background: 'var(--bg-sidebar)',
        color: 'var(--sidebar-text)',
        padding: '18px 12px',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '0 6px', marginBottom: 22 }}>
        <BrandMark size={26} radius={8} glyph={14} />
        <span style={{ fontSize: 15, fontWeight: 600, color: 'oklch(96% 0.004 260)' }}>Stillvane</span>
      </div>

      <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {item('triage')}
        {item('map')}
      </div>

      {connectedSources.length > 0 && (
        <section aria-label="Sources" data-testid="sidebar-sources">
          <div style={{ height: 1, background: 'oklch(35% 0.015 260)', margin: '18px 8px' }} />
          <div
            style={{
              fontSize: 11,
              fontWeight: 600,
              letterSpacing: 0.4,
              textTransform: 'uppercase',
              color: 'var(--sidebar-text-muted)',
              padding: '0 10px',
              marginBottom: 6,
            }}
          >
            Sources
          </div>
          {connectedSources.map(source => (
            <div
              key={source.id}
              data-testid={`sidebar-source-${source.id}`}
              style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '6px 10px' }}
            >
              <span
                data-testid="source-dot"
                style={{
                  width: 8,
                  height: 8,
                  borderRadius: '50%',
                  flexShrink: 0,
                  background: sourcePalette(source.id).foreground,
                }}
              />
              <span style={{ fontSize: 13, color: 'oklch(82% 0.008 260)' }}>{source.name}</span>
            </div>
          ))}
        </section>
      )}

      <div style={{ flex: 1 }} />

      {item('settings')}

      <div
        data-testid="user-row"
        style={{ display: 'flex', alignItems: 'center', gap: 10, marginTop: 4, padding: '8px 10px' }}
      >
        <div
          data-testid="user-initials"
          style={{
            width: 26,
            height: 26,
            borderRadius: '50%',
            flexShrink: 0,
            background: 'oklch(50% 0.06 255)',
            color: 'white',
            fontSize: 11,
            fontWeight: 600,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          {initials(userName)}
        </div>
        <span
          data-testid="user-name"
          style={{
            fontSize: 12.5,
            color: 'oklch(88% 0.006 260)',
            minWidth: 0,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {userName || 'You'}
        </span>
      </div>
    </nav>
  );
}
