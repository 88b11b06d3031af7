// The sources the page knows, and how each is named and drawn wherever it appears: its connector,
// its Settings row, the Map's legend and the badges on its mentions.

/** The shape a source's badge draws: Slack's hash, Outlook's envelope, the Atlassian stack. */
export type SourceGlyph = 'hash' | 'envelope' | 'stack';

export type SourceInfo = {
  /** The connector id, which is also the `source` of the mentions it brings in. */
  id: string;
  /** The name its connector, its Settings row and the sidebar show. */
  name: string;
  /** The shorter name the Map's legend shows. */
  legendName: string;
  /** Theme token of the source's foreground: glyphs, dots, the legend. */
  colour: string;
  /** Theme token of the source's background behind its glyph. */
  background: string;
  glyph: SourceGlyph;
  /** Other `source` names that are drawn as this source. */
  aliases: readonly string[];
};

/** Every source, in the order Settings and the legend list them. */
export const SOURCES: readonly SourceInfo[] = [
  {
    id: 'slack',
    name: 'Slack',
    legendName: 'Slack',
    colour: '--slack',
    background: '--slack-bg',
    glyph: 'hash',
    aliases: [],
  },
  {
    id: 'outlook',
    name: 'Outlook',
    legendName: 'Outlook',
    colour: '--outlook',
    background: '--outlook-bg',
    glyph: 'envelope',
    aliases: [],
  },
  {
    id: 'jira',
    name: 'Jira & Confluence',
    legendName: 'Jira / Confluence',
    colour: '--jira',
    background: '--jira-bg',
    glyph: 'stack',
    aliases: ['confluence'],
  },
];

/** The source a mention's `source` name is drawn as, or undefined for a name no source has. */
export function sourceFor(name: string): SourceInfo | undefined {
  return SOURCES.find(source => source.id === name || source.aliases.includes(name));
}

/** The source with this id; for the page's own connectors, whose ids are in the table. */
export function knownSource(id: string): SourceInfo {
  const source = SOURCES.find(candidate => candidate.id === id);
  if (source === undefined) throw new Error(`No source "${id}" in the table of sources`);
  return source;
}
