// The quiet-hours switch and, while it is on, the window's start and end.
import { formatTime12h } from './formatTime12h';
import { settingsColumnCard } from './card';

type QuietHoursCardProps = {
  enabled: boolean;
  start: string;
  end: string;
  onToggle: () => void;
  onStartChange: (value: string) => void;
  onEndChange: (value: string) => void;
};

const timeInput = {
  fontSize: 13,
  padding: '6px 8px',
  borderRadius: 7,
  border: '1px solid var(--card-border)',
  fontFamily: 'inherit',
  color: 'inherit',
} as const;

export function QuietHoursCard({ enabled, start, end, onToggle, onStartChange, onEndChange }: QuietHoursCardProps) {
  return (
    <div data-testid="quiet-hours-card" style={{ ...settingsColumnCard, gap: 12 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <div>
          <div data-testid="quiet-hours-title" style={{ fontSize: 13.5, fontWeight: 600, marginBottom: 2 }}>
            {enabled ? `${formatTime12h(start)} – ${formatTime12h(end)}` : 'Quiet hours off'}
          </div>
          <div data-testid="quiet-hours-subtitle" style={{ fontSize: 12, color: 'var(--ink-muted)' }}>
            {enabled ? 'Nothing surfaces until quiet hours end' : 'Notifications can arrive any time'}
          </div>
        </div>
        <div
          role="switch"
          aria-checked={enabled}
          aria-label="Quiet hours"
          data-testid="quiet-hours-toggle"
          onClick={onToggle}
          style={{
            position: 'relative',
            width: 38,
            height: 22,
            flexShrink: 0,
            borderRadius: 999,
            background: enabled ? 'var(--accent)' : 'oklch(88% 0.006 260)',
            cursor: 'pointer',
          }}
        >
          <span
            style={{
              position: 'absolute',
              top: 2,
              left: enabled ? 18 : 2,
              width: 18,
              height: 18,
              borderRadius: '50%',
              background: 'white',
              transition: 'left 0.12s ease',
            }}
          />
        </div>
      </div>
      {enabled && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <input
            type="time"
            aria-label="Quiet hours start"
            data-testid="quiet-hours-start"
            value={start}
            onChange={event => onStartChange(event.target.value)}
            style={timeInput}
          />
          <span style={{ fontSize: 12, color: 'var(--ink-muted)' }}>to</span>
          <input
            type="time"
            aria-label="Quiet hours end"
            data-testid="quiet-hours-end"
            value={end}
            onChange={event => onEndChange(event.target.value)}
            style={timeInput}
          />
        </div>
      )}
    </div>
  );
}
