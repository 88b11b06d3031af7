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
  return (
    <div role="radiogroup" data-testid="cadence-card" className="card settings-card settings-card-column cadence-card">
      {CADENCES.map((option, index) => {
        const selected = option.value === value;
        return (
          <Fragment key={option.value}>
            {index > 0 && <div className="cadence-divider" />}
            <div
              role="radio"
              aria-checked={selected}
              data-testid={`cadence-${option.value}`}
              onClick={() => onChange(option.value)}
              className="cadence-option"
            >
              <span className="cadence-radio">{selected && <span className="cadence-radio-dot" />}</span>
              <span>
                <div className="settings-item-title">{option.label}</div>
                <div className="settings-item-note">{option.description}</div>
              </span>
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
