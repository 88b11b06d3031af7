// The choice between real-time nudges and the two digests.
import { Fragment } from 'react';
import type { DigestCadence } from '../../store/types';

export const CADENCES: readonly { value: DigestCadence; label: string; description: string }[] = [
  { value: 'realtime', label: 'Real-time nudges', description: 'Notify as things arrive' },
  { value: 'twice_daily', label: 'Twice-daily digest', description: 'A calm summary at 9am and 4pm' },
  { value: 'once_daily', label: 'Once-daily digest', description: 'One summary each morning' },
];

type CadenceCardProps = {
  value: string;
  /** Called on every click, the selected option's included. */
  onChange: (value: DigestCadence) => void;
};

export function CadenceCard({ value, onChange }: CadenceCardProps) {
  // Native radios, so Tab reaches the group and the arrows move through it; each is drawn as the
  // circle beside it. A click, an arrow or Space all arrive as a click on the radio, the selected
  // one's included.
  return (
    <div
      role="radiogroup"
      aria-label="Notifications"
      data-testid="cadence-card"
      className="card settings-card settings-card-column cadence-card"
    >
      {CADENCES.map((option, index) => {
        const selected = option.value === value;
        return (
          <Fragment key={option.value}>
            {index > 0 && <div className="cadence-divider" />}
            <label className="cadence-option">
              <input
                type="radio"
                name="digest-cadence"
                value={option.value}
                checked={selected}
                data-testid={`cadence-${option.value}`}
                onChange={() => {}}
                onClick={() => onChange(option.value)}
                className="visually-hidden cadence-input"
              />
              <span className="cadence-radio" aria-hidden="true">
                {selected && <span className="cadence-radio-dot" />}
              </span>
              <span>
                <div className="settings-item-title">{option.label}</div>
                <div className="settings-item-note">{option.description}</div>
              </span>
            </label>
          </Fragment>
        );
      })}
    </div>
  );
}
