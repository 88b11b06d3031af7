// Colour pairs by source and by urgency bucket, as CSS values over the theme tokens.
import type { UrgencyBucket } from '../../store/types';

export type ColourPair = { background: string; foreground: string };

const pair = (background: string, foreground: string): ColourPair => ({
  background: `var(${background})`,
  foreground: `var(${foreground})`,
});

const SOURCES: Readonly<Record<string, ColourPair>> = {
  slack: pair('--slack-bg', '--slack'),
  outlook: pair('--outlook-bg', '--outlook'),
  jira: pair('--jira-bg', '--jira'),
  confluence: pair('--jira-bg', '--jira'),
};

const NEUTRAL = pair('--someday-bg', '--ink-muted');

export function sourcePalette(source: string): ColourPair {
  return Object.hasOwn(SOURCES, source) ? SOURCES[source] : NEUTRAL;
}

export const bucketPalette: Readonly<Record<UrgencyBucket, ColourPair>> = {
  overdue: pair('--overdue-bg', '--overdue'),
  today: pair('--today-bg', '--today'),
  week: pair('--week-bg', '--week'),
  someday: pair('--someday-bg', '--someday'),
};
