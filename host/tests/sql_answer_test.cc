// A large select answer on its way out of the SQL service: handed through a fetch of its own as
// the very text the service wrote, whatever the text's characters, and never as part of a list
// when a row fails after others were already written. The fetch's address is single-use, and an
// answer the page does not fetch or stops reading never holds up the statements after it.
#include "bridge/router.h"
#include "bridge/streamed_answer.h"
#include "sql/commands.h"
#include "sql/service.h"
#include "sql_fixture.h"

#include <chrono>
#include <future>
#include <thread>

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

  ~SqlAnswer() override { host::bridge::set_fetch_window(std::chrono::seconds{10}); }

  // The answer as the page ends up with it: "text " and the raw text, "json " and a value, or
  // "error " and the failure. An answer sent as an address is fetched and read to its end as the
  // page reads it: the rows' text (its lines' arrays joined into one), or the failure after the
  // NUL. m_fetched tells which way the last one came.
  std::string call(const std::string &operation, const json &args) {
    std::string answer = reply_of(operation, args);
    m_fetched = answer.starts_with("text stillvane://");
    if (!m_fetched)
      return answer;
    GInputStream *body = take(answer.substr(5));
    if (!body)
      return "error the answer's address opens nothing";
    std::string text = read_all(body);
    g_object_unref(body);
    auto nul = text.rfind('\0');
    if (nul == std::string::npos)
      return "error the body has no end";
    if (nul + 1 < text.size())
      return "error " + text.substr(nul + 1);
    text.resize(nul);
    // One list again: each line break ends one line's array and opens the next.
    std::string joined;
    for (std::size_t at = 0;;) {
      auto brk = text.find('\n', at);
      if (brk == std::string::npos) {
        joined.append(text, at);
        break;
      }
      if (brk == 0 || text[brk - 1] != ']' || brk + 1 >= text.size() || text[brk + 1] != '[')
        return "error a line break that ends no line";
      joined.append(text, at, brk - 1 - at).push_back(',');
      at = brk + 2;
    }
    return "text " + joined;
  }
  // The body the address opens, or null; as the app's scheme takes it.
  static GInputStream *take(const std::string &url) {
    const std::string origin = "stillvane://localhost";
    if (!url.starts_with(origin))
      return nullptr;
    return host::bridge::take_answer(std::string_view{url}.substr(origin.size()));
  }
  static std::string read_all(GInputStream *body, std::size_t limit = std::string::npos) {
    std::string text;
    char buffer[64 * 1024];
    while (text.size() < limit) {
      gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0)
        break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // The reply to the call itself.
  std::string reply_of(const std::string &operation, const json &args) {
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
  bool m_fetched = false;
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
      EXPECT_TRUE(m_fetched) << c.what << ": a long answer goes by a fetch of its own";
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
    bool fetched; // the failure comes at the end of a fetched body, after rows the page read
  } cases[] = {{"the first row", 1, false}, {"midway", 25000, true}, {"the last row", 50000, true}};
  for (const Case &c : cases) {
    std::string query = std::string{kRows} +
                        "'row ' || i || ' of a long answer' AS t, "
                        "CASE WHEN i = " +
                        std::to_string(c.failing_row) +
                        " THEN abs(-9223372036854775807 - 1) ELSE i END AS n FROM seq";
    // Cut short: a wrong answer here would be a list of tens of thousands of rows.
    EXPECT_EQ(select(query).substr(0, 80), "error integer overflow") << c.where;
    EXPECT_EQ(m_fetched, c.fetched) << c.where;
    // The statement is kept for the next call and reset, not left part-way.
    EXPECT_EQ(select(query).substr(0, 80), "error integer overflow") << c.where << ", again";
  }
  // A good statement afterwards answers every row.
  std::string good = select(std::string{kRows} + "'x' AS t FROM seq");
  ASSERT_EQ(good.rfind("text [", 0), 0u) << good.substr(0, 200);
  EXPECT_EQ(json::parse(good.substr(5)).size(), 50000u);
}

TEST_F(SqlAnswer, ASmallAnswerComesInTheReply) {
  EXPECT_EQ(select("SELECT 1 AS a, 'é' AS b"), R"(text [{"a":1,"b":"\u00e9"}])");
  EXPECT_FALSE(m_fetched);
}

TEST_F(SqlAnswer, AnAddressOpensItsAnswerOnceAndNoOtherOpensAny) {
  std::string query = std::string{kRows} + "'row ' || i || ' of a long answer' AS t FROM seq";
  std::string reply = reply_of("select", {{"db", kUrl}, {"query", query}, {"values", json::array()}});
  ASSERT_EQ(reply.rfind("text stillvane://localhost/answer/", 0), 0u) << reply.substr(0, 100);
  std::string url = reply.substr(5);
  std::string token = url.substr(url.rfind('/') + 1);
  EXPECT_EQ(token.size(), 32u) << "128 bits, in hex";

  struct Case {
    const char *what;
    std::string url;
  } refused[] = {
      {"another token", url.substr(0, url.size() - 1) + (url.back() == '0' ? '1' : '0')},
      {"the token cut short", url.substr(0, url.size() - 1)},
      {"the token with more after it", url + "0"},
      {"the token under another path", "stillvane://localhost/index.html/" + token},
  };
  for (const Case &c : refused)
    EXPECT_EQ(take(c.url), nullptr) << c.what;

  GInputStream *body = take(url);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(take(url), nullptr) << "a second fetch of the same address";
  std::string text = read_all(body);
  g_object_unref(body);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\0') << "the statement ran to its end";

  // A second select of the same long answer gets an address of its own.
  std::string again = reply_of("select", {{"db", kUrl}, {"query", query}, {"values", json::array()}});
  EXPECT_NE(again, reply);
  GInputStream *second = take(again.substr(5));
  ASSERT_NE(second, nullptr);
  read_all(second);
  g_object_unref(second);
}

TEST_F(SqlAnswer, AnAnswerThePageAbandonsHoldsUpNothing) {
  host::bridge::set_fetch_window(std::chrono::milliseconds{300});
  std::string query = std::string{kRows} + "'row ' || i || ' of a long answer, ' || i AS t FROM seq";
  auto args = json{{"db", kUrl}, {"query", query}, {"values", json::array()}};
  auto small = json{{"db", kUrl}, {"query", "SELECT 7 AS n"}, {"values", json::array()}};

  // Never fetched: its address expires, and the next statement is answered.
  std::string unfetched = reply_of("select", args);
  ASSERT_EQ(unfetched.rfind("text stillvane://", 0), 0u);
  EXPECT_EQ(reply_of("select", small), R"(text [{"n":7}])");
  EXPECT_EQ(take(unfetched.substr(5)), nullptr) << "an expired address";

  // Fetched, read a little, then dropped (the page went away mid-read).
  std::string dropped = reply_of("select", args);
  GInputStream *body = take(dropped.substr(5));
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(read_all(body, 1).empty());
  g_object_unref(body);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reply_of("select", small), R"(text [{"n":7}])");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{5})
      << "the writer let go of the dropped answer at once";

  // Fetched and held unread when the program ends: given up at once, not after the stall limit.
  std::string held = reply_of("select", args);
  GInputStream *unread = take(held.substr(5));
  ASSERT_NE(unread, nullptr);
  started = std::chrono::steady_clock::now();
  host::bridge::abandon_answers();
  EXPECT_EQ(reply_of("select", small), R"(text [{"n":7}])");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{5})
      << "the writer let go of the abandoned answer at once";
  g_object_unref(unread);

  // And a long answer after all of them is whole.
  std::string whole = select(query);
  EXPECT_TRUE(m_fetched);
  ASSERT_EQ(whole.rfind("text [", 0), 0u) << whole.substr(0, 200);
  EXPECT_EQ(json::parse(whole.substr(5)).size(), 50000u);
}

} // namespace

namespace {

class SqlAnswerShape : public SqlAnswer {};

TEST_F(SqlAnswerShape, RowsAsArraysCarryTheNamesOnceAndObjectsStayTheDefault) {
  auto select_as = [&](const std::string &query, const json &shape) {
    json args{{"db", kUrl}, {"query", query}, {"values", json::array()}};
    if (!shape.is_discarded())
      args["shape"] = shape;
    return call("select", args);
  };
  const json none = json(json::value_t::discarded);
  struct Case {
    const char *what;
    std::string query;
    json shape;
    std::string answer;
  } cases[] = {
      {"arrays", "SELECT 1 AS a, NULL AS b, 'x' AS a", "arrays", R"(text [["a","b","a"],[1,null,"x"]])"},
      {"arrays, no rows", "SELECT 1 AS a WHERE 0", "arrays", "text []"},
      {"objects asked for", "SELECT 1 AS a, 'x' AS b", "objects", R"(text [{"a":1,"b":"x"}])"},
      {"shape null", "SELECT 1 AS a, 'x' AS b", nullptr, R"(text [{"a":1,"b":"x"}])"},
      {"shape missing", "SELECT 1 AS a, 'x' AS b", none, R"(text [{"a":1,"b":"x"}])"},
      {"another word", "SELECT 1 AS a", "tables",
       "error invalid args `shape` for command `plugin:sql|select`: expected \"objects\" or \"arrays\""},
      {"not a text", "SELECT 1 AS a", 1, ""},
  };
  for (const Case &c : cases) {
    std::string got = select_as(c.query, c.shape);
    if (c.answer.empty())
      EXPECT_EQ(got.rfind("error invalid args `shape`", 0), 0u) << c.what << ": " << got;
    else
      EXPECT_EQ(got, c.answer) << c.what;
  }

  // A long one goes by its fetch like any other, its lines joined back into one table.
  std::string long_table =
      select_as(std::string{kRows} + "'row ' || i AS t, NULL AS none FROM seq", "arrays");
  EXPECT_TRUE(m_fetched);
  ASSERT_EQ(long_table.rfind("text [", 0), 0u) << long_table.substr(0, 200);
  json table = json::parse(long_table.substr(5));
  ASSERT_EQ(table.size(), 50001u);
  EXPECT_EQ(table[0], json({"id", "t", "none"}));
  EXPECT_EQ(table[1], json({1, "row 1", nullptr}));
  EXPECT_EQ(table[50000], json({50000, "row 50000", nullptr}));
}

} // namespace
