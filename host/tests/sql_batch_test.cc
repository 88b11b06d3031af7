// plugin:sql|execute_batch through the router: one statement over many value lists, in order,
// in one transaction, stopping at the first list the statement refuses.
#include "sql/commands.h"
#include "sql_fixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <future>

namespace {

using host::Result;
using sql_test::json;
using sql_test::TempDir;

// Drives execute_batch against a database of the test's own and checks both the answer and what
// the table holds afterwards. The mention helpers build numbered rows, the SqlBatch fixture sends
// each call through the router and waits for its reply, and stored_ids reads back which rows were
// written. Two outcomes are kept apart: a refused list is reported inside a successful answer,
// with the lists before it written, while a failed call answers only a text and leaves no rows.
// Tests call load first, except the one about a database that is not loaded.
constexpr const char *kUrl = "sqlite:stillvane.db";

// Sixteen columns and sixteen placeholders, in the order mention() gives its values. The refusal
// cases change values by position, where index 7 is url and 13 is status, so a column moved here
// must move there too.
constexpr const char *kInsertMention =
    "INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context,"
    " url, due_date, urgency_bucket, draft_reply, thread_id, parent_id, status, created_at,"
    " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The values of a complete mention numbered `n`.
json mention(int n) {
  std::string id = "slack-" + std::to_string(n);
  return json::array({id, "slack", "slack", "Ana", "#ops", "s", "full", "https://example.com/" + id,
                      nullptr, "today", nullptr, nullptr, nullptr, "new",
                      "2024-05-01T08:00:00.000Z", "2024-05-01T08:00:00.000Z"});
}

json mentions(int count) {
  json lists = json::array();
  // Numbering starts at 1, so the list at index i holds slack-(i + 1): index 6 is slack-7.
  for (int n = 1; n <= count; ++n)
    lists.push_back(mention(n));
  return lists;
}

class SqlBatch : public ::testing::Test {
protected:
  // Migrations are registered but no database is opened; load() does that, so a test can also make
  // calls before it.
  SqlBatch() {
    auto service = std::make_shared<host::sql::DatabaseService>(m_dir.app_dir());
    service->register_migrations(kUrl, host::sql::builtin_migrations());
    m_router.add(host::sql::commands(service));
  }

  // One call, waited for; a failure comes back as "error: " and its text.
  json call(const std::string &operation, const json &args) {
    // The handler holds the promise by reference, which works because get() blocks until the reply
    // has come. A failure turns into a JSON string, so tests tell it from an answer by is_string,
    // is_object or is_array.
    std::promise<Result<json>> answer;
    m_router.call("main", "plugin:sql|" + operation, args,
                  host::bridge::Reply{[&](Result<json> r) { answer.set_value(std::move(r)); }});
    auto result = answer.get_future().get();
    return result.ok() ? result.value() : json("error: " + result.error().text);
  }
  json load() { return call("load", {{"db", kUrl}}); }
  json batch(const std::string &query, const json &lists) {
    return call("execute_batch", {{"db", kUrl}, {"query", query}, {"values", lists}});
  }
  json execute(const std::string &query, const json &values) {
    return call("execute", {{"db", kUrl}, {"query", query}, {"values", values}});
  }
  json stored_ids() {
    json ids = json::array();
    // Rowid order is the order of insertion here, since no test deletes mentions. If the select
    // failed, the loop would meet a string instead of rows and at() would throw, failing the test.
    for (const json &row : call("select", {{"db", kUrl},
                                           {"query", "SELECT id FROM mentions ORDER BY rowid"},
                                           {"values", json::array()}}))
      ids.push_back(row.at("id"));
    return ids;
  }
  // Both ends are included: ids(1, 6) is slack-1 to slack-6.
  static json ids(int from, int to) {
    json list = json::array();
    for (int n = from; n <= to; ++n)
      list.push_back("slack-" + std::to_string(n));
    return list;
  }

  TempDir m_dir;
  host::bridge::Router m_router;
};

TEST_F(SqlBatch, WritesEveryListInOrder) {
  ASSERT_EQ(load(), kUrl);
  EXPECT_EQ(batch(kInsertMention, mentions(20)), json::parse(R"({"ran": 20, "refused": null})"));
  EXPECT_EQ(stored_ids(), ids(1, 20));
}

struct RefusalCase {
  const char *name;
  // The seventh list of twenty, made from a complete one.
  json (*seventh)(json complete);
};

// GoogleTest finds this by its name and signature and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RefusalCase &c, std::ostream *os) {
  *os << c.name;
}

class SqlBatchRefusal : public SqlBatch, public ::testing::WithParamInterface<RefusalCase> {};

// Whatever refuses the seventh, the six before it are written, nothing after it is, and the
// refusal reads as the same list sent alone through execute would have been answered.
TEST_P(SqlBatchRefusal, KeepsTheListsBeforeTheRefusedOneAndWritesNoneAfter) {
  ASSERT_EQ(load(), kUrl);
  json lists = mentions(20);
  // Only the list at index 6 changes; the thirteen after it stay valid, so their absence from the
  // table shows that the run stopped.
  lists[6] = GetParam().seventh(lists[6]);

  json answer = batch(kInsertMention, lists);
  ASSERT_TRUE(answer.is_object()) << answer;
  // "ran" is a count and "index" is zero-based, so both are 6 when the seventh list is refused.
  EXPECT_EQ(answer["ran"], 6);
  EXPECT_EQ(answer["refused"]["index"], 6);
  EXPECT_EQ(stored_ids(), ids(1, 6));

  // This has to follow the batch: the repeated key slack-2 is refused here only because the
  // batch's first six rows were kept.
  json alone = execute(kInsertMention, lists[6]);
  ASSERT_TRUE(alone.is_string()) << alone;
  EXPECT_EQ("error: " + answer["refused"]["error"].get<std::string>(), alone);
  EXPECT_EQ(stored_ids(), ids(1, 6));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SqlBatchRefusal,
    ::testing::Values(
        RefusalCase{"NullInARequiredColumn",
                    [](json m) {
                      m[7] = nullptr;
                      return m;
                    }},
        RefusalCase{"StatusOutsideItsSet",
                    [](json m) {
                      // The column's own constraint refuses this one, whereas a wrong number of
                      // values never fits the statement's sixteen placeholders.
                      m[13] = "archived";
                      return m;
                    }},
        RefusalCase{"TooFewValues",
                    [](json m) {
                      m.erase(m.size() - 1);
                      return m;
                    }},
        RefusalCase{"TooManyValues",
                    [](json m) {
                      m.push_back("extra");
                      return m;
                    }},
        RefusalCase{"KeyOfAnEarlierList",
                    [](json m) {
                      // The colliding row comes from the second list of the same batch, so the
                      // refusal depends on rows written earlier in the same transaction.
                      m[0] = "slack-2";
                      return m;
                    }}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST_F(SqlBatch, LeavesTheStatementReadyForTheNextCall) {
  ASSERT_EQ(load(), kUrl);
  json lists = mentions(3);
  lists[1][7] = nullptr;
  // The null url refuses the second list, so slack-1 is stored and slack-2 is not. The execute
  // below reuses the same text and answers one row with rowid 2, so the refused insert used up no
  // rowid.
  ASSERT_EQ(batch(kInsertMention, lists)["ran"], 1);
  // Nothing of the refused run is left bound or half-stepped in the kept statement.
  EXPECT_EQ(execute(kInsertMention, mention(2)), json::array({1, 2}));
  EXPECT_EQ(batch(kInsertMention, json::array({mention(3)})),
            json::parse(R"({"ran": 1, "refused": null})"));
  EXPECT_EQ(stored_ids(), ids(1, 3));
}

TEST_F(SqlBatch, AnEmptyListRunsNothing) {
  ASSERT_EQ(load(), kUrl);
  // No lists is a success with the usual answer shape, not a failure, as long as the query itself
  // is a valid statement.
  EXPECT_EQ(batch(kInsertMention, json::array()), json::parse(R"({"ran": 0, "refused": null})"));
  EXPECT_EQ(stored_ids(), json::array());
}

struct CallFailure {
  const char *name;
  const char *query;
  json lists;
  const char *failure;
};

void PrintTo(const CallFailure &c, std::ostream *os) {
  *os << c.name;
}

class SqlBatchCallFailure : public SqlBatch, public ::testing::WithParamInterface<CallFailure> {};

// A call that cannot run at all fails as a whole, with the text execute gives, and writes nothing.
TEST_P(SqlBatchCallFailure, FailsTheCallAndWritesNothing) {
  const CallFailure &c = GetParam();
  ASSERT_EQ(load(), kUrl);
  // An answer with a "refused" entry would not equal this text, so a call-wide failure cannot pass
  // as a refused list.
  EXPECT_EQ(batch(c.query, c.lists), std::string{"error: "} + c.failure);
  EXPECT_EQ(stored_ids(), json::array());
}

// In the last two cases the first list is valid and still not written, so the shape of all values
// is checked before any list runs. NoStatement fails even with no lists to run, so the query is
// checked regardless of them. In TwoStatements a DROP that ran would make stored_ids fail.
INSTANTIATE_TEST_SUITE_P(
    Calls, SqlBatchCallFailure,
    ::testing::Values(
        CallFailure{"SyntaxError", "INSERT INTO mentions VALUE (?)", mentions(2),
                    "near \"VALUE\": syntax error"},
        CallFailure{"TwoStatements", "INSERT INTO preferences VALUES (?, ?); DROP TABLE mentions",
                    json::parse(R"([["a", "1"]])"),
                    "the query holds more than one SQL statement; send one statement per call"},
        CallFailure{"NoStatement", "-- nothing", json::array(), "the query holds no SQL statement"},
        CallFailure{"AListThatIsNotAList", kInsertMention, json::array({mention(1), "slack-2"}),
                    "invalid args `values` for command `plugin:sql|execute_batch`: invalid type: "
                    "string \"slack-2\", expected a list of values"},
        CallFailure{"AValueThatIsNotASqlValue", kInsertMention,
                    json::array({mention(1), json::array({json::object()})}),
                    "invalid args `values` for command `plugin:sql|execute_batch`: invalid type: "
                    "map, expected a string, number, boolean or null"}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST_F(SqlBatch, FailsOnADatabaseThatIsNotLoaded) {
  EXPECT_EQ(batch(kInsertMention, mentions(1)), "error: database sqlite:stillvane.db is not loaded");
}

// A failure that ends the whole transaction takes the earlier lists with it: the call then fails
// rather than count lists as written that are not.
TEST_F(SqlBatch, AFailureThatEndsTheTransactionFailsTheCall) {
  ASSERT_EQ(load(), kUrl);
  ASSERT_TRUE(execute("CREATE TRIGGER no_fourth BEFORE INSERT ON mentions WHEN NEW.id = 'slack-4'"
                      " BEGIN SELECT RAISE(ROLLBACK, 'the fourth is refused'); END",
                      json::array())
                  .is_array());
  // RAISE(ROLLBACK) undoes slack-1 to slack-3 as well, unlike a constraint failure, which undoes
  // only its own statement. An answer of three lists run would therefore be false.
  EXPECT_EQ(batch(kInsertMention, mentions(6)), "error: the fourth is refused");
  EXPECT_EQ(stored_ids(), json::array());
}

// The frames the write-ahead log holds: every commit adds at least one.
int logged_frames(const std::string &path) {
  sqlite3 *other = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  int frames = -1;
  EXPECT_EQ(sqlite3_exec(
                other, "PRAGMA wal_checkpoint(PASSIVE)",
                [](void *out, int, char **values, char **) {
                  *static_cast<int *>(out) = std::atoi(values[1]);
                  // Zero lets sqlite3_exec go on; any other value would make it stop and report an
                  // abort.
                  return 0;
                },
                &frames, nullptr),
            SQLITE_OK);
  // Empties the log so that the next call counts only the frames written in between.
  EXPECT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  return frames;
}

TEST_F(SqlBatch, CommitsOnceForAllLists) {
  ASSERT_EQ(load(), kUrl);
  logged_frames(m_dir.database()); // empties the log
  ASSERT_EQ(batch(kInsertMention, mentions(20))["ran"], 20);
  // Counts the batch alone, since the call before it dropped the frames left by the migrations.
  int batched = logged_frames(m_dir.database());
  for (int n = 21; n <= 40; ++n)
    ASSERT_TRUE(execute(kInsertMention, mention(n)).is_array());
  // The same number of rows in separate calls shows that the measure does notice twenty commits,
  // which gives the low count of the batch its meaning.
  int one_by_one = logged_frames(m_dir.database());
  EXPECT_EQ(stored_ids().size(), 40u);
  EXPECT_LT(batched, 20) << "twenty commits write at least twenty frames";
  EXPECT_GE(one_by_one, 20);
}

} // namespace
