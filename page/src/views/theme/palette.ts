// Colour pairs by source and by urgency bucket, as CSS values over the theme tokens.
import { sourceFor } from '../../sources';
import type { UrgencyBucket } from '../../store/types';

export type ColourPair = { background: string; foreground: string };

const pair = (background: string, foreground: string): ColourPair => ({
  background: `var(${background})`,
  foreground: `var(${foreground})`,
});

const NEUTRAL = pair('--someday-bg', '--ink-muted');

/** The source's own pair, or the neutral one for a source name no source has. */
export function sourcePalette(source: string): ColourPair {
  const known = sourceFor(source);
  return known === undefined ? NEUTRAL : pair(known.background, known.colour);
}

export const bucketPalette: Readonly<Record<UrgencyBucket, ColourPair>> = {
  overdue: pair('--overdue-bg', '--overdue'),
  today: pair('--today-bg', '--today'),
  week: pair('--week-bg', '--week'),
  someday: pair('--someday-bg', '--someday'),
};
