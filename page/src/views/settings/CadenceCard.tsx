// The choice between real-time nudges and the two digests.
import { Fragment, useRef, type KeyboardEvent } from 'react';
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
  const options = useRef<(HTMLButtonElement | null)[]>([]);
  // A radio group as the keyboard knows it: Tab reaches the selected option only, and the arrows
  // move to the option before or after, selecting it.
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
    if (step === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const next = (index + step + CADENCES.length) % CADENCES.length;
    options.current[next]?.focus();
    onChange(CADENCES[next].value);
  };
  const selectedIndex = CADENCES.findIndex(option => option.value === value);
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
            <button
              ref={element => {
                options.current[index] = element;
              }}
              type="button"
              role="radio"
              aria-checked={selected}
              tabIndex={selected || (selectedIndex < 0 && index === 0) ? 0 : -1}
              data-testid={`cadence-${option.value}`}
              onClick={() => onChange(option.value)}
              onKeyDown={event => onKeyDown(event, index)}
              className="cadence-option"
            >
              <span className="cadence-radio">{selected && <span className="cadence-radio-dot" />}</span>
              <span>
                <span className="settings-item-title">{option.label}</span>
                <span className="settings-item-note">{option.description}</span>
              </span>
            </button>
          </Fragment>
        );
      })}
    </div>
  );
}
