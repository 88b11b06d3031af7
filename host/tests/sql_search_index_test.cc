// The full-text index over mentions: that this SQLite has FTS5 at all, that every kind of write
// keeps the index equal to the table, and that a database of the current release is indexed on
// its first start.
#include "sql/database_service.h"
#include "sql_fixture.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

using host::sql::DatabaseService;
using host::sql::Migration;
using host::sql::Value;
using sql_test::json;
using sql_test::rows;
using sql_test::start;
using sql_test::TempDir;

// Drives writes through the database service and checks after them that the full-text index still
// matches the mentions table. Two probes work together: an integrity check run by FTS5 itself, and
// word searches joined back to the table for the ids they find. One test applies a sequence of
// writes to a new database, where each step builds on the rows left by the previous ones. Another
// fills a database that has just the older migrations, closes it, and opens it again with the full
// set to see the existing rows indexed.
constexpr const char *kUrl = "sqlite:stillvane.db";

// The columns a mention is written with, the page's upsert, and its status change.
constexpr const char *kColumns =
    "id, connector_id, source, author, context_title, snippet, full_context, url, due_date,"
    " urgency_bucket, draft_reply, thread_id, parent_id, status, created_at, updated_at";
// Six values are bound: id, author, context title, snippet, full context and created_at. On a
// known id the row is updated in place, and its status and created_at stay as stored.
const std::string kUpsert =
    std::string{"INSERT INTO mentions ("} + kColumns +
    ") VALUES (?, 'slack', 'slack', ?, ?, ?, ?, 'u', NULL, 'today', NULL, NULL, NULL, 'new', ?,"
    " '2024-06-10T08:00:00.000Z') ON CONFLICT(id) DO UPDATE SET author = excluded.author,"
    " context_title = excluded.context_title, snippet = excluded.snippet,"
    " full_context = excluded.full_context, updated_at = excluded.updated_at";
// REPLACE deletes the conflicting row and inserts a new one. SQLite fires delete triggers for that
// removal only when recursive_triggers is on, so an index maintained by triggers could keep the
// old words. That makes this a different path from the upsert.
const std::string kReplace =
    std::string{"INSERT OR REPLACE INTO mentions ("} + kColumns +
    ") VALUES (?, 'slack', 'slack', ?, ?, ?, ?, 'u', NULL, 'today', NULL, NULL, NULL, 'done', ?,"
    " '2024-06-10T08:00:00.000Z')";

std::vector<Migration> migrations_up_to(std::int64_t last) {
  auto migrations = host::sql::builtin_migrations();
  // Keeps versions up to and including `last`: with 3, version 3 stays and version 4 goes.
  std::erase_if(migrations, [last](const Migration &m) { return m.version > last; });
  return migrations;
}

// Fails (as a refused statement) when the index holds anything other than the words of exactly
// the rows of mentions.
std::string integrity(DatabaseService &service) {
  // FTS5 takes commands as inserts into the column named after the table. The 1 in rank asks it to
  // compare an index with the separate table holding its content; without it just the internal
  // structure of the index is checked.
  auto checked = service.execute(
      kUrl, "INSERT INTO mentions_fts (mentions_fts, rank) VALUES ('integrity-check', 1)", {});
  return checked.ok() ? "equal" : checked.error().text;
}

// The ids of the mentions whose index entry matches `expression`, in id order.
json found(DatabaseService &service, const std::string &expression) {
  // The join drops index entries whose row is gone, so a leftover entry does not show up here. The
  // integrity check is what catches it.
  auto result = service.select_json(
      kUrl,
      "SELECT m.id FROM mentions_fts JOIN mentions m ON m.rowid = mentions_fts.rowid"
      " WHERE mentions_fts MATCH ? ORDER BY m.id",
      {expression});
  // ASSERT_TRUE cannot be used in a function that returns a value. A refused query is therefore
  // recorded as a failure here and yields an empty array, so a caller expecting no ids does not
  // pass unnoticed.
  EXPECT_TRUE(result.ok()) << expression << ": " << (result.ok() ? "" : result.error().text);
  json ids = json::array();
  if (result.ok())
    for (const json &row : json::parse(result.value()))
      ids.push_back(row.at("id"));
  return ids;
}

Value text(const char *s) {
  return Value{std::string{s}};
}

TEST(SqlSearchIndex, TheLinkedSqliteHasFts5) {
  // Asks the library that is linked at run time, not the header the test was compiled with.
  EXPECT_EQ(sqlite3_compileoption_used("ENABLE_FTS5"), 1) << sqlite3_libversion();
  TempDir dir;
  auto service = start(dir);
  ASSERT_TRUE(service.load(kUrl).ok());
  EXPECT_EQ(rows(service, "SELECT name FROM sqlite_master WHERE name = 'mentions_fts'"),
            json::parse(R"([{"name": "mentions_fts"}])"));
}

struct Write {
  const char *what;
  std::string sql;
  std::vector<Value> values;
  // After the write: the ids that the words "budget" and "lunch" find.
  const char *budget;
  const char *lunch;
};

TEST(SqlSearchIndex, EveryWriteKeepsTheIndexEqualToTheTable) {
  TempDir dir;
  auto service = start(dir);
  ASSERT_TRUE(service.load(kUrl).ok());

  // The order matters. The third write takes "budget" out of slack-1, so that search must become
  // empty, which shows that old words are removed. The in-place change gives slack-2 "budget" in
  // its full context while its snippet still says "lunch?", so both words find it. Replacing the
  // row then removes "lunch" from it.
  const std::vector<Write> writes = {
      {"a new mention", kUpsert,
       {text("slack-1"), text("Ann"), text("#ops"), text("the budget"), text("the budget, in full"),
        text("2024-06-01T08:00:00.000Z")},
       R"(["slack-1"])", "[]"},
      {"a second one", kUpsert,
       {text("slack-2"), text("Bo"), text("#fun"), text("lunch?"), text("lunch at noon?"),
        text("2024-06-02T08:00:00.000Z")},
       R"(["slack-1"])", R"(["slack-2"])"},
      {"a sync bringing new text for a stored one", kUpsert,
       {text("slack-1"), text("Ann"), text("#ops"), text("lunch instead"),
        text("lunch instead, in full"), text("2024-06-01T08:00:00.000Z")},
       "[]", R"(["slack-1", "slack-2"])"},
      {"a sync bringing the same text again", kUpsert,
       {text("slack-2"), text("Bo"), text("#fun"), text("lunch?"), text("lunch at noon?"),
        text("2024-06-02T08:00:00.000Z")},
       "[]", R"(["slack-1", "slack-2"])"},
      {"a status change", "UPDATE mentions SET status = 'done', updated_at = ? WHERE id = ?",
       {text("2024-06-11T08:00:00.000Z"), text("slack-2")}, "[]", R"(["slack-1", "slack-2"])"},
      {"a text change in place", "UPDATE mentions SET full_context = ? WHERE id = ?",
       {text("budget after all"), text("slack-2")}, R"(["slack-2"])", R"(["slack-1", "slack-2"])"},
      {"a whole row replaced", kReplace,
       {text("slack-2"), text("Bo"), text("#fun"), text("budget"), text("budget only"),
        text("2024-06-02T08:00:00.000Z")},
       R"(["slack-2"])", R"(["slack-1"])"},
      {"a delete", "DELETE FROM mentions WHERE id = ?", {text("slack-1")}, R"(["slack-2"])", "[]"},
  };
  for (const Write &write : writes) {
    SCOPED_TRACE(write.what);
    auto done = service.execute(kUrl, write.sql, write.values);
    // Later expectations count on this row, so a refused write ends the test.
    ASSERT_TRUE(done.ok()) << done.error().text;
    EXPECT_EQ(integrity(service), "equal");
    EXPECT_EQ(found(service, "\"budget\"*"), json::parse(write.budget));
    EXPECT_EQ(found(service, "\"lunch\"*"), json::parse(write.lunch));
  }
}

// The current release's file, with mentions of every status: the first start indexes them all,
// folding case and accents, and later writes keep it in step.
TEST(SqlSearchIndex, ADatabaseOfTheCurrentReleaseIsIndexedOnItsFirstStart) {
  TempDir dir;
  {
    // The inner scope destroys this service before the same directory is opened again below.
    // Migrations have to be registered before load().
    DatabaseService released{dir.app_dir()};
    released.register_migrations(kUrl, migrations_up_to(3));
    ASSERT_TRUE(released.load(kUrl).ok());
    const char *statuses[] = {"new", "draft_ready", "snoozed", "done"};
    const char *authors[] = {"Zoë Martin", "Ann Lee", "Bo", "ZOE KIM"};
    // Eight rows over four authors and four statuses give each pair twice: rows 0 and 4 are "Zoë
    // Martin" and "new", rows 3 and 7 "ZOE KIM" and "done".
    for (int i = 0; i < 8; ++i) {
      std::string n = std::to_string(i);
      auto done = released.execute(
          kUrl,
          "INSERT INTO mentions VALUES (?, 'jira', 'jira', ?, 'OPS-' || ?, 'snippet ' || ?,"
          " 'the full text of number ' || ? || ' talks about the Budget', 'u', NULL, 'week',"
          " NULL, NULL, NULL, ?, '2024-06-01T08:00:00.000Z', '2024-06-10T08:00:00.000Z')",
          {Value{"jira-" + n}, text(authors[i % 4]), Value{n}, Value{n}, Value{n},
           text(statuses[i % 4])});
      ASSERT_TRUE(done.ok()) << done.error().text;
    }
  }

  auto service = start(dir);
  ASSERT_TRUE(service.load(kUrl).ok());
  EXPECT_EQ(integrity(service), "equal");
  EXPECT_EQ(found(service, "\"budg\"*").size(), 8u);
  // The column filter limits the match to author. Both "Zoë" and "ZOE" have to fold to "zoe",
  // which gives rows 0, 4, 3 and 7.
  EXPECT_EQ(found(service, "author : \"zoe\"*"),
            json::parse(R"(["jira-0", "jira-3", "jira-4", "jira-7"])"));
  EXPECT_EQ(found(service, "\"number\" AND \"5\"*"), json::parse(R"(["jira-5"])"));

  // This row was stored before the index existed, so its old author has to be removed from an
  // entry that the migration made.
  auto done = service.execute(kUrl, "UPDATE mentions SET author = 'Ann' WHERE id = 'jira-0'", {});
  ASSERT_TRUE(done.ok()) << done.error().text;
  EXPECT_EQ(integrity(service), "equal");
  EXPECT_EQ(found(service, "author : \"zoe\"*"), json::parse(R"(["jira-3", "jira-4", "jira-7"])"));
}

} // namespace
