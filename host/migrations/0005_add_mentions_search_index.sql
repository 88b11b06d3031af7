-- Search over every mention of every status. The index keeps only the words: their text stays in
-- mentions, and the triggers below keep the two in step on every write. Accents and case are
-- folded away, so "zoe" finds "Zoë"; the prefix indexes keep the first letters typed quick.
-- The index refers to the rows by rowid, which mentions never changes itself; a VACUUM may, and
-- is followed by 'rebuild' when one is ever run.
CREATE VIRTUAL TABLE mentions_fts USING fts5(
  context_title, author, snippet, full_context,
  content = 'mentions', content_rowid = 'rowid',
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '1 2'
);
-- A word in the title or the author weighs more than one in the text.
INSERT INTO mentions_fts (mentions_fts, rank) VALUES ('rank', 'bm25(4.0, 3.0, 1.0, 1.0)');
CREATE TRIGGER mentions_fts_after_insert AFTER INSERT ON mentions BEGIN
  INSERT INTO mentions_fts (rowid, context_title, author, snippet, full_context)
  VALUES (new.rowid, new.context_title, new.author, new.snippet, new.full_context);
END;
CREATE TRIGGER mentions_fts_after_delete AFTER DELETE ON mentions BEGIN
  INSERT INTO mentions_fts (mentions_fts, rowid, context_title, author, snippet, full_context)
  VALUES ('delete', old.rowid, old.context_title, old.author, old.snippet, old.full_context);
END;
-- A status change, or a sync that brings the same texts again, leaves the index as it is.
CREATE TRIGGER mentions_fts_after_update AFTER UPDATE ON mentions
WHEN old.rowid IS NOT new.rowid OR old.context_title IS NOT new.context_title
  OR old.author IS NOT new.author OR old.snippet IS NOT new.snippet
  OR old.full_context IS NOT new.full_context
BEGIN
  INSERT INTO mentions_fts (mentions_fts, rowid, context_title, author, snippet, full_context)
  VALUES ('delete', old.rowid, old.context_title, old.author, old.snippet, old.full_context);
  INSERT INTO mentions_fts (rowid, context_title, author, snippet, full_context)
  VALUES (new.rowid, new.context_title, new.author, new.snippet, new.full_context);
END;
-- Filters alone (in:slack) list one source newest first.
CREATE INDEX idx_mentions_source_created ON mentions (source, created_at);
-- The mentions stored before this version. The build leaves merging to the end, which takes a
-- third off its time on a large history, and merges everything into one segment before the first
-- write: left to later writes, the merging would hold one of the first syncs up for a second.
INSERT INTO mentions_fts (mentions_fts, rank) VALUES ('automerge', 0);
INSERT INTO mentions_fts (mentions_fts) VALUES ('rebuild');
INSERT INTO mentions_fts (mentions_fts, rank) VALUES ('automerge', 4);
INSERT INTO mentions_fts (mentions_fts) VALUES ('optimize');
