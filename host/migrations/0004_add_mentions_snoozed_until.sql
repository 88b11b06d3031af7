-- When a snoozed mention comes back to Triage, as an ISO-8601 UTC text; NULL when it is not
-- snoozed, or was snoozed before wake times existed. The index hands over the earliest wake time,
-- and the snoozed mentions whose time has come, without a look at any other row.
ALTER TABLE mentions ADD COLUMN snoozed_until text;
CREATE INDEX IF NOT EXISTS idx_mentions_status_snoozed_until ON mentions (status, snoozed_until);
