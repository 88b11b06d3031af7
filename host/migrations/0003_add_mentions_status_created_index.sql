-- The views read the mentions of one status, newest first. With this index that read finds them
-- in order however many mentions of other statuses the table keeps, and the ids of one status
-- come from the index alone.
CREATE INDEX IF NOT EXISTS idx_mentions_status_created ON mentions (status, created_at, id);
