// The page's forms of the stored records.

export type MentionStatus = 'new' | 'draft_ready' | 'snoozed' | 'done';
export type UrgencyBucket = 'overdue' | 'today' | 'week' | 'someday';

/** One thing that needs the user. Optional fields are absent, never undefined-valued or empty. */
export type Mention = {
  id: string;
  connectorId: string;
  source: string;
  author: string;
  contextTitle: string;
  snippet: string;
  fullContext: string;
  url: string;
  dueDate?: string;
  urgencyBucket: UrgencyBucket;
  draftReply?: string;
  threadId?: string;
  parentId?: string;
  status: MentionStatus;
  createdAt: string;
  updatedAt: string;
  /** When a snoozed mention comes back to Triage, as an ISO-8601 UTC text. */
  snoozedUntil?: string;
};

export type ConnectionStatus = 'connected' | 'disconnected' | 'error';

/** One connected source. */
export type Connection = {
  connectorId: string;
  provider: string;
  connectedAs: string;
  status: ConnectionStatus;
  connectedAt: string;
};

export type DigestCadence = 'realtime' | 'twice_daily' | 'once_daily';

/** The user's settings; each field name is also its stored key. */
export type Preferences = {
  userName: string | null;
  digestCadence: DigestCadence;
  quietHoursEnabled: boolean;
  quietHoursStart: string;
  quietHoursEnd: string;
  lastDigestSentAt: string | null;
};

export type PreferenceKey = keyof Preferences;

export const defaultPreferences: Readonly<Preferences> = Object.freeze({
  userName: null,
  digestCadence: 'twice_daily',
  quietHoursEnabled: true,
  quietHoursStart: '21:00',
  quietHoursEnd: '08:00',
  lastDigestSentAt: null,
});
