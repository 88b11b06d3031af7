// The SQL service as the page reaches it: plugin:sql|* calls through the router, answered from
// the SQL thread, against a database file in a directory of the test's own.
#include "sql/commands.h"
#include "sql_fixture.h"
#include "fault_injection.h"

#include <sqlite3.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

using host::Result;
using sql_test::json;
using sql_test::TempDir;

// Checks load, close, select and execute from the caller's side, comparing whole JSON answers and
// the exact failure texts. The SqlCommands fixture owns the directory and the router, and its
// helpers send one call and wait for the reply, so most tests read as a sequence of calls on one
// connection. Many expected values depend on that sequence, because the last insert id carries
// over from one statement to the next. The later tests look at what lasts between calls: kept
// statements, arrival order, and the state after a fault is injected.
constexpr const char *kUrl = "sqlite:stillvane.db";

class SqlCommands : public ::testing::Test {
protected:
  // Nothing is loaded here, so a test can check how calls fail before load().
  SqlCommands() {
    auto service = std::make_shared<host::sql::DatabaseService>(m_dir.app_dir());
    service->register_migrations(kUrl, host::sql::builtin_migrations());
    m_router.add(host::sql::commands(service));
  }

  // One call, waited for; a failure comes back as "error: " and its text.
  json call(const std::string &operation, const json &args) {
    // The reply arrives on another thread; waiting on the future keeps the promise alive until the
    // handler has used it.
    std::promise<Result<json>> answer;
    m_router.call("main", "plugin:sql|" + operation, args,
                  host::bridge::Reply{[&](Result<json> r) { answer.set_value(std::move(r)); }});
    auto result = answer.get_future().get();
    return result.ok() ? result.value() : json("error: " + result.error().text);
  }
  json load() { return call("load", {{"db", kUrl}}); }
  // "values" is sent even when empty, because a call without that key is refused; the test of the
  // missing key goes through call() for that reason.
  json execute(const std::string &query, const json &values = json::array()) {
    return call("execute", {{"db", kUrl}, {"query", query}, {"values", values}});
  }
  json select(const std::string &query, const json &values = json::array()) {
    return call("select", {{"db", kUrl}, {"query", query}, {"values", values}});
  }

  TempDir m_dir;
  host::bridge::Router m_router;
};

TEST_F(SqlCommands, LoadAnswersTheIdentifierAndCreatesTheFile) {
  EXPECT_EQ(load(), kUrl);
  EXPECT_TRUE(std::filesystem::exists(m_dir.database()));
  EXPECT_EQ(load(), kUrl) << "a second load of an open database";
  // The table has one row for each registered migration, so the second load did not record them
  // again.
  EXPECT_EQ(select("SELECT count(*) AS n FROM _stillvane_migrations"),
            json::array({{{"n", host::sql::builtin_migrations().size()}}}));
}

TEST_F(SqlCommands, RefusesADatabaseUrlThatIsNotAPlainFileName) {
  // The list covers a parent path, an absolute path, a subdirectory, the two dot names, an empty
  // name, a missing prefix and a wrong one.
  for (const char *url :
       {"sqlite:../stillvane.db", "sqlite:/tmp/stillvane.db", "sqlite:sub/x.db", "sqlite:..",
        "sqlite:.", "sqlite:", "stillvane.db", "file:stillvane.db", "sqlite:a/../../b.db"}) {
    EXPECT_EQ(call("load", {{"db", url}}), "error: invalid database url " + std::string{url} +
                                               ": expected sqlite: followed by a file name");
  }
  // The refusal has to come before any file or directory is made, not after a failed open.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path())) << "nothing was created anywhere";
}

TEST_F(SqlCommands, CallsOnADatabaseThatIsNotLoadedFail) {
  const std::string failure = "error: database sqlite:stillvane.db is not loaded";
  EXPECT_EQ(execute("SELECT 1"), failure);
  EXPECT_EQ(select("SELECT 1"), failure);
  EXPECT_EQ(call("close", {{"db", kUrl}}), failure);
  ASSERT_EQ(load(), kUrl);
  // Close answers null on success; after it the database is back to the same failure as before the
  // first load.
  EXPECT_EQ(call("close", {{"db", kUrl}}), nullptr);
  EXPECT_EQ(select("SELECT 1"), failure);
}

struct BindCase {
  const char *name;
  const char *value; // JSON
  const char *kind;  // typeof() of the bound value
  const char *read;  // JSON the select answers with
};

void PrintTo(const BindCase &c, std::ostream *os) {
  *os << c.name;
}

class SqlValueBinding : public SqlCommands, public ::testing::WithParamInterface<BindCase> {};

TEST_P(SqlValueBinding, BindsEachJsonKindAsItsSqlKind) {
  const BindCase &c = GetParam();
  ASSERT_EQ(load(), kUrl);
  // Both uses of ?1 share one placeholder, so one value is enough. typeof() shows the kind SQLite
  // stored, which the value read back cannot always tell: true comes back as 1, like an integer.
  json answer =
      select("SELECT typeof(?1) AS kind, ?1 AS value", json::array({json::parse(c.value)}));
  EXPECT_EQ(answer, json::array({{{"kind", c.kind}, {"value", json::parse(c.read)}}}));
}

// LargeInteger is 2^53 + 1, which a double cannot hold, so a detour through floating point would
// give back a number ending in 992. BeyondInt64 is 2^64 - 1, too large for a signed 64-bit
// integer, so it is bound as a real and loses its last digits.
INSTANTIATE_TEST_SUITE_P(
    Values, SqlValueBinding,
    ::testing::Values(
        BindCase{"Text", R"("ünïcode ✓")", "text", R"("ünïcode ✓")"},
        BindCase{"EmptyText", R"("")", "text", R"("")"}, BindCase{"Null", "null", "null", "null"},
        BindCase{"Integer", "42", "integer", "42"},
        BindCase{"NegativeInteger", "-7", "integer", "-7"},
        BindCase{"LargeInteger", "9007199254740993", "integer", "9007199254740993"},
        BindCase{"Real", "1.5", "real", "1.5"}, BindCase{"True", "true", "integer", "1"},
        BindCase{"False", "false", "integer", "0"},
        BindCase{"BeyondInt64", "18446744073709551615", "real", "1.8446744073709552e19"}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST_F(SqlCommands, RefusesValuesThatAreNotSqlValues) {
  ASSERT_EQ(load(), kUrl);
  // An object is called a map and an array a sequence in these texts, and the command named is the
  // one that was called.
  EXPECT_EQ(select("SELECT ?", json::parse(R"([{"a": 1}])")),
            "error: invalid args `values` for command `plugin:sql|select`: invalid type: map, "
            "expected a string, number, boolean or null");
  EXPECT_EQ(execute("SELECT ?", json::parse("[[1]]")),
            "error: invalid args `values` for command `plugin:sql|execute`: invalid type: "
            "sequence, expected a string, number, boolean or null");
  EXPECT_EQ(call("execute", {{"db", kUrl}, {"query", "SELECT 1"}}),
            "error: invalid args `values` for command `plugin:sql|execute`: command "
            "plugin:sql|execute missing required key values");
  // The number of values must match exactly in both directions: too few are not filled with nulls,
  // and extra ones are not ignored.
  EXPECT_EQ(select("SELECT ?, ?", json::array({"one"})),
            "error: the query has 2 placeholders but 1 values were given");
  EXPECT_EQ(execute("SELECT 1", json::array({"extra"})),
            "error: the query has 0 placeholders but 1 values were given");
}

TEST_F(SqlCommands, SelectAnswersRowsKeyedByColumnName) {
  ASSERT_EQ(load(), kUrl);
  ASSERT_EQ(execute("INSERT INTO preferences (key, value) VALUES (?, ?), (?, ?)",
                    json::array({"b", "2", "a", "1"})),
            json::array({2, 2}));
  EXPECT_EQ(select("SELECT key, value FROM preferences ORDER BY key"),
            json::parse(R"([{"key": "a", "value": "1"}, {"key": "b", "value": "2"}])"));
  // No matching rows give an empty array, not null or a failure.
  EXPECT_EQ(select("SELECT * FROM preferences WHERE key = ?", json::array({"none"})),
            json::array());
  // A blob becomes an array of its bytes as numbers: x'00ff10' reads as 0, 255, 16.
  EXPECT_EQ(select("SELECT NULL AS n, 3 AS i, 0.25 AS r, x'00ff10' AS b, 'x' AS t"),
            json::parse(R"([{"n": null, "i": 3, "r": 0.25, "b": [0, 255, 16], "t": "x"}])"));
}

TEST_F(SqlCommands, ExecuteAnswersRowsAffectedAndLastInsertId) {
  ASSERT_EQ(load(), kUrl);
  const char *insert = "INSERT OR REPLACE INTO preferences (key, value) VALUES (?, ?)";
  EXPECT_EQ(execute(insert, json::array({"userName", "Ana"})), json::array({1, 1}));
  EXPECT_EQ(execute(insert, json::array({"digestCadence", "realtime"})), json::array({1, 2}));
  // The pair is rows changed and last insert id. An update that matches nothing gives 0 for the
  // first, while the second stays 2 from the insert before it.
  EXPECT_EQ(execute("UPDATE preferences SET value = 'x' WHERE key = ?", json::array({"none"})),
            json::array({0, 2}));
  EXPECT_EQ(execute("CREATE TABLE IF NOT EXISTS scratch (x text)"), json::array({0, 2}))
      << "a statement that changes no rows reports none, not the previous statement's count";
  // Both rows inserted above go, and a delete leaves the last insert id as it was.
  EXPECT_EQ(execute("DELETE FROM preferences"), json::array({2, 2}));
  EXPECT_EQ(execute("INSERT INTO preferences (key) VALUES (?)", json::array({"k"})),
            "error: NOT NULL constraint failed: preferences.value");
}

TEST_F(SqlCommands, RunsOneStatementPerQueryAndNeverAnAppendedOne) {
  ASSERT_EQ(load(), kUrl);
  const std::string refusal =
      "error: the query holds more than one SQL statement; send one statement per call";
  // The whole text is refused before its first statement runs; the select further down finds the
  // table still there and empty.
  EXPECT_EQ(execute("INSERT INTO preferences VALUES ('a', '1'); DROP TABLE preferences"), refusal);
  // The empty statement in the middle must not end the search for a further one.
  EXPECT_EQ(select("SELECT 1; ; DROP TABLE preferences"), refusal);
  // The unknown table in the second statement does not show up as an error; the refusal comes
  // first.
  EXPECT_EQ(select("SELECT * FROM preferences; SELECT * FROM nowhere"), refusal);
  EXPECT_EQ(select("SELECT * FROM preferences"), json::array()) << "neither statement ran";

  // A semicolon followed only by spaces or comments still counts as one statement.
  EXPECT_EQ(select("SELECT 1 AS one; -- a trailing comment\n  "), json::parse(R"([{"one":1}])"));
  EXPECT_EQ(select("  "), "error: the query holds no SQL statement");
  EXPECT_EQ(execute("-- nothing but a comment"), "error: the query holds no SQL statement");
  EXPECT_EQ(select("SELEKT 1"), "error: near \"SELEKT\": syntax error");
}

TEST_F(SqlCommands, AStatementSentAgainRunsAsIfWrittenAfresh) {
  ASSERT_EQ(load(), kUrl);
  const char *insert = "INSERT INTO preferences (key, value) VALUES (?, ?)";
  const char *all = "SELECT * FROM preferences ORDER BY key";
  // The same text is sent five times and fails in three ways in between: a duplicate key, a
  // missing value and a null. Each failure has to leave the kept statement reset and with no old
  // values bound.
  EXPECT_EQ(execute(insert, json::array({"a", "1"})), json::array({1, 1}));
  EXPECT_EQ(execute(insert, json::array({"a", "2"})), "error: UNIQUE constraint failed: preferences.key");
  EXPECT_EQ(execute(insert, json::array({"b"})), "error: the query has 2 placeholders but 1 values were given");
  EXPECT_EQ(execute(insert, json::array({"b", nullptr})), "error: NOT NULL constraint failed: preferences.value");
  EXPECT_EQ(execute(insert, json::array({"b", "2"})), json::array({1, 2})) << "nothing left over from the failures";
  EXPECT_EQ(select(all), json::parse(R"([{"key": "a", "value": "1"}, {"key": "b", "value": "2"}])"));

  // A table that changes shape between two runs of the same text.
  ASSERT_EQ(execute("CREATE TABLE scratch (a text)"), json::array({0, 2}));
  // The new table has its own rowids, so the last insert id drops from 2 to 1, and the ALTER and
  // DROP below report that 1.
  ASSERT_EQ(execute("INSERT INTO scratch VALUES ('x')"), json::array({1, 1}));
  EXPECT_EQ(select("SELECT * FROM scratch"), json::parse(R"([{"a": "x"}])"));
  ASSERT_EQ(execute("ALTER TABLE scratch ADD COLUMN b integer DEFAULT 7"), json::array({0, 1}));
  // The text is the same as before the ALTER, so the column list has to be read anew; names kept
  // from the first run would miss b.
  EXPECT_EQ(select("SELECT * FROM scratch"), json::parse(R"([{"a": "x", "b": 7}])"));
  ASSERT_EQ(execute("DROP TABLE scratch"), json::array({0, 1}));
  // A kept statement must not hide that its table is gone.
  EXPECT_EQ(select("SELECT * FROM scratch"), "error: no such table: scratch");

  // Nothing kept between calls holds the file: another connection can empty the log at once.
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(m_dir.database().c_str(), &other), SQLITE_OK);
  int busy = -1;
  ASSERT_EQ(sqlite3_exec(
                other, "PRAGMA wal_checkpoint(TRUNCATE)",
                [](void *out, int, char **values, char **) {
                  *static_cast<int *>(out) = std::atoi(values[0]);
                  return 0;
                },
                &busy, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(busy, 0);

  // A database closed and loaded again starts with statements of its new connection.
  ASSERT_EQ(call("close", {{"db", kUrl}}), nullptr);
  // The old statements belong to the closed connection and cannot be used on the new one. The rows
  // come back because they are in the file.
  ASSERT_EQ(load(), kUrl);
  EXPECT_EQ(select(all), json::parse(R"([{"key": "a", "value": "1"}, {"key": "b", "value": "2"}])"));
}

TEST_F(SqlCommands, StatementsRunOffTheCallingThreadInArrivalOrder) {
  ASSERT_EQ(load(), kUrl);
  std::mutex mutex;
  std::vector<json> answers;
  std::vector<std::thread::id> threads;
  std::promise<void> all;
  constexpr int kCalls = 40;
  auto record = [&](Result<json> r) {
    // Replies arrive away from the test's thread, so the two vectors are filled under the lock,
    // and the reply that completes the count releases the test.
    std::lock_guard lock{mutex};
    answers.push_back(r.ok() ? r.value() : json(r.error().text));
    threads.push_back(std::this_thread::get_id());
    // Forty inserts and one select make 41 replies; if one never came, the wait below would not
    // return.
    if (answers.size() == kCalls + 1)
      all.set_value();
  };
  // Nothing is awaited between the calls: each insert must run before the next call's.
  for (int i = 0; i < kCalls; ++i)
    m_router.call("main", "plugin:sql|execute",
                  {{"db", kUrl},
                   {"query", "INSERT INTO preferences (key, value) VALUES (?, ?)"},
                   {"values", {std::to_string(i), "v"}}},
                  host::bridge::Reply{record});
  // Sent without waiting for the inserts, so a count of 40 means that each of them ran first.
  m_router.call(
      "main", "plugin:sql|select",
      {{"db", kUrl}, {"query", "SELECT count(*) AS n FROM preferences"}, {"values", json::array()}},
      host::bridge::Reply{record});
  // The vectors are read without the lock after this point, since all replies have been recorded
  // by then.
  all.get_future().wait();

  // The place in answers is the order of the replies and the rowid is the order of the inserts:
  // call 0 gives 1, 1 and call 39 gives 1, 40.
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(answers[i], json::array({1, i + 1})) << "call " << i;
  EXPECT_EQ(answers.back(), json::parse(R"([{"n": 40}])"));
  for (auto id : threads)
    EXPECT_NE(id, std::this_thread::get_id());
}

// A statement that throws on the SQL thread answers the internal failure, and the database and
// its kept statements serve the next calls as before.
TEST_F(SqlCommands, AStatementThatThrowsAnswersAndTheDatabaseStaysUsable) {
  ASSERT_EQ(load(), kUrl);
  const char *insert = "INSERT INTO preferences (key, value) VALUES (?, ?)";
  // Runs once before the fault so that the insert's text has already been used when the same text
  // throws.
  ASSERT_EQ(execute(insert, json::array({"a", "1"})), json::array({1, 1}));
  host::testing::CriticalLog log;
  {
    // The fault lasts as long as this block; the calls after it run normally.
    host::testing::FaultAt fault{"sql.statement"};
    EXPECT_EQ(execute(insert, json::array({"b", "2"})), "error: internal error: command failed");
    EXPECT_EQ(select("SELECT key FROM preferences"), "error: internal error: command failed");
    // One hit for each of the two calls, so neither was answered without reaching the fault.
    EXPECT_EQ(fault.count(), 2);
  }
  // The caller sees only a general text; the cause is found in the log.
  EXPECT_TRUE(log.has("fault injected at sql.statement")) << ::testing::PrintToString(log.lines());
  // Rowid 2 shows that the insert that threw left no row behind, or this one would have failed on
  // the key.
  EXPECT_EQ(execute(insert, json::array({"b", "2"})), json::array({1, 2}));
  EXPECT_EQ(select("SELECT key FROM preferences ORDER BY key"), json::parse(R"([{"key":"a"},{"key":"b"}])"));
}

// Migrations that throw part way fail the load like migrations that fail: every later load of
// the URL fails too, instead of opening the database without its tables.
TEST_F(SqlCommands, MigrationsThatThrowKeepTheLoadFailing) {
  {
    host::testing::FaultAt fault{"sql.migrate"};
    EXPECT_EQ(load(), "error: internal error: command failed");
  }
  // The fault is gone by now, so this failure comes from the first load having been remembered,
  // not from a new throw.
  EXPECT_EQ(load(), "error: internal error: command failed");
  // A load that failed leaves nothing open, so statements are answered as if it had not been
  // called.
  EXPECT_EQ(execute("SELECT 1"), "error: database sqlite:stillvane.db is not loaded");
}

} // namespace
