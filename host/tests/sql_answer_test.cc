// A large select answer on its way out of the SQL service: handed through the command's reply as
// the very text the service wrote, whatever the text's characters, and never as part of a list
// when a row fails after others were already written.
#include "bridge/router.h"
#include "sql/commands.h"
#include "sql/service.h"
#include "sql_fixture.h"

#include <future>

namespace {

using sql_test::json;
using sql_test::TempDir;

constexpr const char *kUrl = "sqlite:stillvane.db";

class SqlAnswer : public ::testing::Test {
protected:
  SqlAnswer() : m_service{std::make_shared<host::sql::DatabaseService>(m_dir.app_dir())} {
    m_service->register_migrations(kUrl, host::sql::builtin_migrations());
    m_router.add(host::sql::commands(m_service));
    EXPECT_EQ(call("load", {{"db", kUrl}}), R"(json "sqlite:stillvane.db")");
  }

  // The answer as the bridge's reply receives it: "text " and the raw text, "json " and a value,
  // or "error " and the failure.
  std::string call(const std::string &operation, const json &args) {
    std::promise<std::string> answer;
    m_router.call("main", "plugin:sql|" + operation, args,
                  host::bridge::Reply{[&](host::Result<json> r) {
                                        answer.set_value(r.ok() ? "json " + r.value().dump()
                                                                : "error " + r.error().text);
                                      },
                                      [&](host::bridge::RawJson raw) {
                                        answer.set_value("text " + std::move(raw.text));
                                      }});
    return answer.get_future().get();
  }
  std::string select(const std::string &query) {
    return call("select", {{"db", kUrl}, {"query", query}, {"values", json::array()}});
  }
  void run(const std::string &sql) {
    ASSERT_EQ(call("execute", {{"db", kUrl}, {"query", sql}, {"values", json::array()}})
                  .rfind("json ", 0),
              0u)
        << sql;
  }

  TempDir m_dir;
  std::shared_ptr<host::sql::DatabaseService> m_service;
  host::bridge::Router m_router;
};

// Fifty thousand rows of the given text with the row's number in it, read back in order.
constexpr const char *kRows =
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 50000) "
    "SELECT i AS id, ";

TEST_F(SqlAnswer, ALargeAnswerArrivesByteForByte) {
  // What the page must receive, written by the json library: a mostly ASCII text crosses with
  // its few other characters escaped (one byte a character on the page), a text that is mostly
  // other characters crosses as UTF-8 as it is (escaping would make it larger).
  struct Case {
    const char *what;
    const char *text; // an SQL expression of the row's text
    bool escaped;
  } cases[] = {
      {"mostly ASCII",
       "'Could you look at the rollout plan — row ' || i || ', \"before\" Thursday? 😀 é\\'", true},
      {"mostly CJK and beyond the first plane",
       "'東京の会議室で明日の計画を確認してください 😀 ' || i || ' 行目の件、よろしくお願いします'",
       false},
  };
  for (const Case &c : cases) {
    std::string query = std::string{kRows} + c.text + " AS t FROM seq";
    json expected = json::array();
    auto reference = host::sql::Connection::open(m_dir.path() + "/reference.db");
    ASSERT_TRUE(reference.ok());
    auto stmt = host::sql::Statement::prepare(reference.value(), query);
    ASSERT_TRUE(stmt.ok()) << stmt.error().text;
    for (;;) {
      auto row = stmt.value().step();
      ASSERT_TRUE(row.ok());
      if (!row.value())
        break;
      expected.push_back({{"id", stmt.value().column_int(0)}, {"t", stmt.value().column_text(1)}});
    }
    ASSERT_EQ(expected.size(), 50000u);
    std::string want = "text " + expected.dump(-1, ' ', c.escaped, json::error_handler_t::replace);
    ASSERT_GT(want.size(), 3'000'000u);

    // Twice: the second answer is written into a buffer sized from the first.
    for (int round = 0; round < 2; ++round) {
      std::string got = select(query);
      ASSERT_EQ(got.size(), want.size()) << c.what << ", round " << round;
      EXPECT_TRUE(got == want) << c.what << ", round " << round << ": the texts differ";
    }
  }
}

TEST_F(SqlAnswer, ARowThatFailsAnswersTheFailureAndNoRows) {
  // abs() of the smallest integer fails at that row, after the rows before it were written.
  struct Case {
    const char *where;
    int failing_row;
  } cases[] = {{"the first row", 1}, {"midway", 25000}, {"the last row", 50000}};
  for (const Case &c : cases) {
    std::string query = std::string{kRows} +
                        "'row ' || i || ' of a long answer' AS t, "
                        "CASE WHEN i = " +
                        std::to_string(c.failing_row) +
                        " THEN abs(-9223372036854775807 - 1) ELSE i END AS n FROM seq";
    // Cut short: a wrong answer here would be a list of tens of thousands of rows.
    EXPECT_EQ(select(query).substr(0, 80), "error integer overflow") << c.where;
    // The statement is kept for the next call and reset, not left part-way.
    EXPECT_EQ(select(query).substr(0, 80), "error integer overflow") << c.where << ", again";
  }
  // A good statement afterwards answers every row.
  std::string good = select(std::string{kRows} + "'x' AS t FROM seq");
  ASSERT_EQ(good.rfind("text [", 0), 0u) << good.substr(0, 200);
  EXPECT_EQ(json::parse(good.substr(5)).size(), 50000u);
}

} // namespace
