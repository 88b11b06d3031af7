// What the migrated schema refuses: the NOT NULL columns, the CHECK sets and the one reference.
#include "sql_fixture.h"

#include <vector>

namespace {

using host::sql::Value;
using sql_test::json;
using sql_test::TempDir;

// Runs SQL writes against a freshly migrated SQLite database and compares the outcome with a table
// of cases. A case holds a write, the setup writes it depends on and the exact error text
// expected, or none when the write must be accepted. The parameterised test opens its own
// temporary database, loads it, executes the setup in order and then the write under test. Helpers
// build the bound values, so that a case spells out little more than the column it is about.
constexpr const char *kUrl = "sqlite:stillvane.db";

constexpr const char *kInsertMention =
    "INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context,"
    " url, due_date, urgency_bucket, draft_reply, thread_id, parent_id, status, created_at,"
    " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A complete mention row, with the columns named in `changes` replaced (a JSON null is NULL).
std::vector<Value> mention(const json &changes = json::object()) {
  // The values are bound by position, so iterating over this row has to yield the column order of
  // kInsertMention. A new column needs an entry here, a name there and one more placeholder.
  json row = {{"id", "slack-C1-1"},
              {"connector_id", "slack"},
              {"source", "slack"},
              {"author", "Ana"},
              {"context_title", "#ops"},
              {"snippet", "can you look"},
              {"full_context", "can you look at the deploy"},
              {"url", "https://example.com/m/1"},
              {"due_date", "2024-05-01T09:00:00.000Z"},
              {"urgency_bucket", "today"},
              {"draft_reply", "On it"},
              {"thread_id", "C1-1"},
              {"parent_id", "slack-C1-0"},
              {"status", "new"},
              {"created_at", "2024-05-01T08:00:00.000Z"},
              {"updated_at", "2024-05-01T08:05:00.000Z"}};
  // Replacing a key that exists keeps the count at sixteen. A misspelt column name would add a
  // seventeenth value, one more than the statement has placeholders. Replacements have to be
  // strings or null, because get<std::string>() throws on other JSON types.
  row.update(changes);
  std::vector<Value> values;
  for (const auto &[key, value] : row.items())
    values.push_back(value.is_null() ? Value{} : Value{value.get<std::string>()});
  return values;
}

// Builds the values for the tables with few columns, in placeholder order. A nullptr item stands
// for NULL and is tested first, since constructing a std::string from a null pointer is undefined.
std::vector<Value> texts(std::initializer_list<const char *> items) {
  std::vector<Value> values;
  for (const char *item : items)
    values.push_back(item ? Value{std::string{item}} : Value{});
  return values;
}

struct Write {
  const char *query;
  std::vector<Value> values;
};

struct ConstraintCase {
  const char *name;
  std::vector<Write> before; // must all succeed
  Write write;
  const char *failure; // nullptr: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConstraintCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ConstraintCase &c, std::ostream *os) {
  *os << c.name;
}

class SqlSchemaConstraints : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(SqlSchemaConstraints, RefuseExactlyWhatTheSchemaForbids) {
  const ConstraintCase &c = GetParam();
  // A new directory for each case keeps rows of one case from causing a duplicate id or satisfying
  // a reference in another.
  TempDir dir;
  auto service = sql_test::start(dir);
  ASSERT_TRUE(service.load(kUrl).ok());
  for (const Write &w : c.before) {
    auto done = service.execute(kUrl, w.query, w.values);
    // Stops here when a setup write is refused. Otherwise the write under test could fail, or
    // pass, for a reason the case is not about.
    ASSERT_TRUE(done.ok()) << w.query << ": " << done.error().text;
  }
  auto done = service.execute(kUrl, c.write.query, c.write.values);
  if (c.failure) {
    ASSERT_FALSE(done.ok());
    // Comparing the whole message shows that the intended constraint refused the write, and not
    // another one that the same row happens to break.
    EXPECT_EQ(done.error().text, c.failure);
  } else {
    EXPECT_TRUE(done.ok()) << done.error().text;
  }
}

// Neither insert names its columns, so the values follow the column order of the table, and a
// column added to the table makes these statements fail.
const char *kInsertConnection = "INSERT INTO connections VALUES (?, ?, ?, ?, ?)";
const char *kInsertCursor = "INSERT INTO sync_cursors VALUES (?, ?, ?)";
// Serves both as a write under test and as the setup for cursors, whose first value "slack" refers
// to this connection.
const Write kSlackConnected{kInsertConnection,
                            texts({"slack", "slack", "Acme", "connected", "2024-05-01T08:00:00Z"})};

// CHECK messages quote the expression from the schema, so widening a set means editing the string
// here too. NullStatus expects the NOT NULL message because a CHECK that evaluates to NULL counts
// as passed in SQL. The FOREIGN KEY cases also depend on enforcement being switched on for the
// connection, which SQLite leaves off by default. In the delete case the connection has to be
// inserted before the cursor that refers to it. Case names become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SqlSchemaConstraints,
    ::testing::Values(
        ConstraintCase{"CompleteMention", {}, {kInsertMention, mention()}, nullptr},
        ConstraintCase{
            "DoneAndSomeday",
            {},
            {kInsertMention, mention({{"status", "done"}, {"urgency_bucket", "someday"}})},
            nullptr},
        ConstraintCase{"StatusOutsideItsSet",
                       {},
                       {kInsertMention, mention({{"status", "archived"}})},
                       "CHECK constraint failed: status IN ('new', 'draft_ready', 'snoozed', "
                       "'done')"},
        ConstraintCase{"BucketOutsideItsSet",
                       {},
                       {kInsertMention, mention({{"urgency_bucket", "later"}})},
                       "CHECK constraint failed: urgency_bucket IN ('overdue', 'today', 'week', "
                       "'someday')"},
        ConstraintCase{"OptionalColumnsNull",
                       {},
                       {kInsertMention, mention({{"due_date", nullptr},
                                                 {"draft_reply", nullptr},
                                                 {"thread_id", nullptr},
                                                 {"parent_id", nullptr}})},
                       nullptr},
        ConstraintCase{"NullSnippet",
                       {},
                       {kInsertMention, mention({{"snippet", nullptr}})},
                       "NOT NULL constraint failed: mentions.snippet"},
        ConstraintCase{"NullStatus",
                       {},
                       {kInsertMention, mention({{"status", nullptr}})},
                       "NOT NULL constraint failed: mentions.status"},
        ConstraintCase{"DuplicateMentionId",
                       {{kInsertMention, mention()}},
                       {kInsertMention, mention({{"author", "Bo"}})},
                       "UNIQUE constraint failed: mentions.id"},
        ConstraintCase{"ConnectionConnected", {}, kSlackConnected, nullptr},
        ConstraintCase{"ConnectionError",
                       {},
                       {kInsertConnection, texts({"jira", "jira", "site", "error", "t"})},
                       nullptr},
        ConstraintCase{"ConnectionStatusOutsideItsSet",
                       {},
                       {kInsertConnection, texts({"jira", "jira", "site", "paused", "t"})},
                       "CHECK constraint failed: status IN ('connected', 'disconnected', "
                       "'error')"},
        ConstraintCase{
            "PreferenceWithoutValue",
            {},
            {"INSERT INTO preferences (key, value) VALUES (?, ?)", texts({"userName", nullptr})},
            "NOT NULL constraint failed: preferences.value"},
        ConstraintCase{"CursorOfAConnectedSource",
                       {kSlackConnected},
                       {kInsertCursor, texts({"slack", nullptr, "t"})},
                       nullptr},
        ConstraintCase{"CursorWithoutConnection",
                       {},
                       {kInsertCursor, texts({"slack", "c", "t"})},
                       "FOREIGN KEY constraint failed"},
        ConstraintCase{"DeletingAConnectionACursorNames",
                       {kSlackConnected, {kInsertCursor, texts({"slack", "c", "t"})}},
                       {"DELETE FROM connections WHERE connector_id = ?", texts({"slack"})},
                       "FOREIGN KEY constraint failed"}),
    [](const auto &info) { return std::string{info.param.name}; });

} // namespace
