// The quiet-hours switch and, while it is on, the window's start and end.
import { formatTime12h } from './formatTime12h';

type QuietHoursCardProps = {
  enabled: boolean;
  start: string;
  end: string;
  onToggle: () => void;
  onStartChange: (value: string) => void;
  onEndChange: (value: string) => void;
};

export function QuietHoursCard({ enabled, start, end, onToggle, onStartChange, onEndChange }: QuietHoursCardProps) {
  return (
    <div data-testid="quiet-hours-card" className="card settings-card settings-card-column quiet-hours-card">
      <div className="quiet-hours-heading">
        <div>
          <div data-testid="quiet-hours-title" className="settings-item-title">
            {enabled ? `${formatTime12h(start)} – ${formatTime12h(end)}` : 'Quiet hours off'}
          </div>
          <div data-testid="quiet-hours-subtitle" className="settings-item-note">
            {enabled ? 'Nothing surfaces until quiet hours end' : 'Notifications can arrive any time'}
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-label="Quiet hours"
          data-testid="quiet-hours-toggle"
          onClick={onToggle}
          className="toggle"
        >
          <span className="toggle-knob" />
        </button>
      </div>
      {enabled && (
        <div className="quiet-hours-times">
          <input
            type="time"
            aria-label="Quiet hours start"
            data-testid="quiet-hours-start"
            value={start}
            onChange={event => onStartChange(event.target.value)}
            className="time-input"
          />
          <span className="settings-item-note">to</span>
          <input
            type="time"
            aria-label="Quiet hours end"
            data-testid="quiet-hours-end"
            value={end}
            onChange={event => onEndChange(event.target.value)}
            className="time-input"
          />
        </div>
      )}
    </div>
  );
}
