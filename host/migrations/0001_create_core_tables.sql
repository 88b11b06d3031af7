-- The local on-device store holds no OAuth tokens or credentials;
-- those live in the operating system's credential store.
CREATE TABLE IF NOT EXISTS mentions (
  id text PRIMARY KEY,
  connector_id text NOT NULL,
  source text NOT NULL,
  author text NOT NULL,
  context_title text NOT NULL,
  snippet text NOT NULL,
  full_context text NOT NULL,
  url text NOT NULL,
  due_date text,
  urgency_bucket text NOT NULL CHECK (urgency_bucket IN ('overdue', 'today', 'week', 'someday')),
  draft_reply text,
  thread_id text,
  parent_id text,
  status text NOT NULL CHECK (status IN ('new', 'draft_ready', 'snoozed', 'done')),
  created_at text NOT NULL,
  updated_at text NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mentions_status ON mentions (status);
CREATE INDEX IF NOT EXISTS idx_mentions_urgency ON mentions (urgency_bucket);
CREATE INDEX IF NOT EXISTS idx_mentions_thread ON mentions (thread_id);
CREATE TABLE IF NOT EXISTS connections (
  connector_id text PRIMARY KEY,
  provider text NOT NULL,
  connected_as text NOT NULL,
  status text NOT NULL CHECK (status IN ('connected', 'disconnected', 'error')),
  connected_at text NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_cursors (
  connector_id text PRIMARY KEY REFERENCES connections (connector_id),
  cursor_value text,
  updated_at text NOT NULL
);
CREATE TABLE IF NOT EXISTS preferences (key text PRIMARY KEY, value text NOT NULL);
