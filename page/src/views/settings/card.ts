// The white card every Settings section sits on.
import type { CSSProperties } from 'react';

export const settingsCard: CSSProperties = {
  background: 'white',
  border: '1px solid var(--card-border)',
  borderRadius: 12,
  padding: '16px 18px',
  display: 'flex',
  alignItems: 'center',
  gap: 14,
};

/** The card as a column whose items take its full width. */
export const settingsColumnCard: CSSProperties = {
  ...settingsCard,
  flexDirection: 'column',
  alignItems: 'stretch',
};
