// The choice between real-time nudges and the two digests.
import { Fragment } from 'react';
import type { DigestCadence } from '../../store/types';
import { settingsColumnCard } from './card';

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
    <div role="radiogroup" data-testid="cadence-card" style={{ ...settingsColumnCard, padding: '8px 18px' }}>
      {CADENCES.map((option, index) => {
        const selected = option.value === value;
        return (
          <Fragment key={option.value}>
            {index > 0 && <div style={{ height: 1, background: 'var(--border-hair)', marginLeft: 27 }} />}
            <div
              role="radio"
              aria-checked={selected}
              data-testid={`cadence-${option.value}`}
              onClick={() => onChange(option.value)}
              style={{ display: 'flex', alignItems: 'flex-start', gap: 11, padding: '11px 4px', cursor: 'pointer' }}
            >
              <span
                style={{
                  width: 16,
                  height: 16,
                  flexShrink: 0,
                  marginTop: 1,
                  borderRadius: '50%',
                  border: `1.5px solid ${selected ? 'var(--accent)' : 'oklch(75% 0.01 260)'}`,
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                }}
              >
                {selected && (
                  <span style={{ width: 8, height: 8, borderRadius: '50%', background: 'var(--accent)' }} />
                )}
              </span>
              <span>
                <div style={{ fontSize: 13.5, fontWeight: 600, marginBottom: 2 }}>{option.label}</div>
                <div style={{ fontSize: 12, color: 'var(--ink-muted)' }}>{option.description}</div>
              </span>
            </div>
          </Fragment>
        );
      })}
    </div>
  );
}
