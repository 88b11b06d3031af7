/** The views the sidebar can show beside it. */
export type ViewName = 'triage' | 'map' | 'settings';
