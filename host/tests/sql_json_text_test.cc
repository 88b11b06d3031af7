// The JSON text the SQL service writes for select: each value's text against what dumping the
// equivalent json value (error_handler_t::replace, as the bridge does) writes, and whole answers
// against rows built as json objects from the same statement.
#include "sql/commands.h"
#include "sql/json_text.h"
#include "sql_fixture.h"

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <random>

namespace {

using host::sql::json_text::Writer;
using sql_test::json;
using sql_test::TempDir;

// Indent -1 keeps the text on one line, and `false` leaves non-ASCII characters as raw UTF-8. With
// `replace`, ill-formed bytes become U+FFFD; the default handler would throw on them. The
// expectations below are built with this function, so changing an argument here changes what the
// writer is held to.
std::string dumped(const json &value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Uses a fresh writer per call, because text() returns everything written so far. This is the form
// with non-ASCII characters left raw, so it can be compared byte for byte with dumped().
std::string written(std::string_view bytes) {
  Writer w;
  w.string(bytes);
  return w.text();
}

// take_for_page() is called on an rvalue and so may consume the writer. The result may be ASCII
// escapes or raw UTF-8 depending on the input, so compare it after parsing unless the form itself
// is being tested.
std::string for_page(std::string_view bytes) {
  Writer w;
  w.string(bytes);
  return std::move(w).take_for_page();
}

// The cast matters where char is signed: there the byte 0xe2 is -30, which would pass as less than
// 0x80 without it.
bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// The texts are std::string rather than C strings so that an input can contain a NUL byte. The
// name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct StringCase {
  const char *name;
  std::string in;
  std::string out; // JSON text, quotes included
};

// GoogleTest finds this overload by the argument's type and prints the case's name with a failure,
// in place of a dump of the struct's bytes.
void PrintTo(const StringCase &c, std::ostream *os) {
  *os << c.name;
}

class SqlJsonTextString : public ::testing::TestWithParam<StringCase> {};

// The handwritten text pins the format itself; the comparison with the library's dump then catches
// a case where the handwritten expectation and the library disagree.
TEST_P(SqlJsonTextString, EscapesAsTheBridgeDumpDoes) {
  const StringCase &c = GetParam();
  EXPECT_EQ(written(c.in), c.out);
  EXPECT_EQ(written(c.in), dumped(json(c.in))) << "differs from the json dump";
}

using namespace std::string_literals;

// Literals such as "a\x7f" "b" are split because a hex escape takes in all the hex digits after
// it, and \x7fb would be a single escape. In EscapesAtWordEdges the quote is byte 7 and the
// backslash byte 15, the last bytes of two eight-byte words. A truncated but so far valid prefix
// gives one U+FFFD (e2 82 before A), whereas e0 80 af gives three, since 80 cannot follow e0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlJsonTextString,
    ::testing::Values(
        StringCase{"Empty", "", R"("")"},
        StringCase{"Plain", "plain text / with a slash", R"("plain text / with a slash")"},
        StringCase{"QuoteAndBackslash", R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        StringCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        StringCase{"OtherControls", "\x01\x1f\x0b"s + "\0"s, R"("\u0001\u001f\u000b\u0000")"},
        StringCase{"DeleteStaysRaw",
                   "a\x7f"
                   "b",
                   "\"a\x7f"
                   "b\""},
        StringCase{"EscapesAtWordEdges", "1234567\"89abcde\\", R"("1234567\"89abcde\\")"},
        StringCase{"TwoThreeFourByteCharacters", "é — 😀", "\"é — 😀\""},
        StringCase{"LoneContinuation", "a\x80z", "\"a\xef\xbf\xbdz\""},
        StringCase{"OverlongLead", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        StringCase{"OverlongThreeBytes", "\xe0\x80\xaf",
                   "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        StringCase{"Surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        StringCase{"BeyondU10FFFF", "\xf4\x90\x80\x80",
                   "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        StringCase{"InvalidLeads", "\xf5\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        StringCase{"TruncatedThenAscii",
                   "\xe2\x82"
                   "A",
                   "\"\xef\xbf\xbd"
                   "A\""},
        StringCase{"TruncatedAtEnd", "ok\xf0\x9f\x98", "\"ok\xef\xbf\xbd\""},
        StringCase{"TruncatedThenQuote", "\xc3\"", "\"\xef\xbf\xbd\\\"\""},
        StringCase{"TruncatedThenValid", "\xe2\x82\xc3\xa9", "\"\xef\xbf\xbd\xc3\xa9\""}),
    [](const auto &info) { return std::string{info.param.name}; });

// Bytes drawn mostly from the ones that matter: controls, quotes, backslashes, every kind of lead
// and continuation byte, so ill-formed sequences of every shape come up.
std::string random_bytes(std::mt19937 &rng, std::size_t max_length) {
  // The continuation bytes sit on both sides of the limits UTF-8 sets for a second byte: a0 is the
  // lowest after e0, 9f the highest after ed, 90 the lowest after f0 and 8f the highest after f4.
  static constexpr unsigned char kPool[] = {'a',  'Z',  ' ',  '"',  '\\', '/',  0x00, 0x08, 0x1f,
                                            0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2,
                                            0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  // Both bounds of the distribution are inclusive, so empty strings come up too, and the pool's
  // last index has to be its size minus one.
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kPool - 1);
  std::string s(length(rng), '\0');
  // A draw below 64 out of 256 takes a quarter of the bytes from the full range; the other three
  // quarters come from the pool.
  for (char &c : s)
    c = static_cast<char>(any(rng) < 64 ? any(rng) : kPool[pick(rng)]);
  return s;
}

TEST(SqlJsonText, AnyBytesEscapeAsTheBridgeDumpDoes) {
  // The fixed seed makes a failure repeatable with the same standard library. The engine's numbers
  // are standardized but the distributions are not, so another library may draw other strings.
  std::mt19937 rng{20240601};
  for (int i = 0; i < 20000; ++i) {
    std::string s = random_bytes(rng, 40);
    // ASSERT stops at the first mismatch, so a broken escape reports one input rather than
    // thousands.
    ASSERT_EQ(written(s), dumped(json(s))) << "input " << testing::PrintToString(s);
  }
}

TEST(SqlJsonText, TextForThePageIsAsciiWhenThatIsSmaller) {
  // Mostly ASCII: every non-ASCII character becomes an escape, the meaning stays.
  std::string mostly_ascii = "Release planning — the rollout plan 😀 and caf\xc3\xa9, bad \xff byte";
  std::string page = for_page(mostly_ascii);
  EXPECT_TRUE(all_ascii(page)) << page;
  // The two texts differ in bytes, so they are compared by the value they parse to.
  EXPECT_EQ(json::parse(page), json::parse(written(mostly_ascii)));
  EXPECT_NE(page.find(R"(\u2014)"), std::string::npos);
  // U+1F600 less 0x10000 is 0xf600. Its upper ten bits, 0x3d, give d83d, and its lower ten, 0x200,
  // give de00.
  EXPECT_NE(page.find(R"(\ud83d\ude00)"), std::string::npos) << "a pair of surrogates";
  EXPECT_NE(page.find(R"(\ufffd)"), std::string::npos);

  // Mostly not: escaping would triple the text, so it stays as it is.
  std::string cjk = "会议记录：下周一讨论发布计划 ok";
  EXPECT_EQ(for_page(cjk), written(cjk));
  EXPECT_EQ(for_page("plain"), R"("plain")");

  std::mt19937 rng{7};
  for (int i = 0; i < 5000; ++i) {
    std::string s = random_bytes(rng, 60);
    // Random input may come out in either form, so only the parsed values can be compared. Parsing
    // also throws if the page text is not valid JSON or not valid UTF-8.
    ASSERT_EQ(json::parse(for_page(s)), json::parse(dumped(json(s))))
        << "input " << testing::PrintToString(s);
  }
}

TEST(SqlJsonText, NumbersReadBackAsTheSameValue) {
  // The extremes are included because the minimum has no positive counterpart in 64 bits, so code
  // that negates first and then writes digits would break on it.
  for (std::int64_t v :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    Writer w;
    w.integer(v);
    EXPECT_EQ(w.text(), dumped(json(v)));
  }
  for (double v : {0.25, 1.0, -0.0, 0.1, 1.0 / 3.0, 1e300, -2.5e-308, 5e-324, 123456789012345680.0,
                   1.8446744073709552e19, std::numeric_limits<double>::max()}) {
    Writer w;
    w.real(v);
    json back = json::parse(w.text());
    // A whole real must keep a fraction or an exponent: 1.0 written as 1 would read back as an
    // integer and the page's value would change type.
    ASSERT_TRUE(back.is_number_float()) << w.text() << " reads as a real";
    double read = back.get<double>();
    // Comparing bytes rather than using == tells -0.0 from 0.0, which compare equal, and holds the
    // text to enough digits to restore the exact double.
    EXPECT_EQ(std::memcmp(&read, &v, sizeof v), 0) << w.text() << " reads back as " << read;
  }
  // JSON has no text for NaN or the infinities, so they are written as null, which is also what
  // the json library dumps for them.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Writer w;
    w.real(v);
    EXPECT_EQ(w.text(), "null");
  }
}

// Rows as the service built them before it wrote text directly: json objects, one member
// assigned per column in order, then dumped as the bridge dumps and read back, as the page would.
json reference_rows(const std::string &path, const std::string &query) {
  // This is a second connection to the same file, so it sees what the service has committed, read
  // without the service's own select code.
  auto connection = host::sql::Connection::open(path);
  EXPECT_TRUE(connection.ok());
  sqlite3_stmt *stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(connection.value().handle(), query.c_str(), -1, &stmt, nullptr),
            SQLITE_OK);
  json rows = json::array();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    json row = json::object();
    for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
      // Indexing by a name already in the row returns the existing member, so a repeated column
      // overwrites the value but keeps the first one's place. For 1 AS a, 2 AS b, 3 AS a the row
      // ends as a = 3, b = 2.
      json &member = row[sqlite3_column_name(stmt, col)];
      // The type is read before the value, because a column call that converts the value leaves
      // the reported type undefined.
      switch (sqlite3_column_type(stmt, col)) {
      case SQLITE_INTEGER:
        member = sqlite3_column_int64(stmt, col);
        break;
      case SQLITE_FLOAT:
        member = sqlite3_column_double(stmt, col);
        break;
      case SQLITE_TEXT:
        // Passing the byte count keeps text that contains a NUL whole; a plain C string would end
        // there.
        member = std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
        break;
      case SQLITE_BLOB: {
        member = json::array();
        // SQLite returns a null pointer for an empty blob. The byte count is then 0, the loop does
        // not run, and the member stays an empty array.
        const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(stmt, col));
        for (int i = 0; i < sqlite3_column_bytes(stmt, col); ++i)
          member.push_back(data[i]);
        break;
      }
      default:
        member = nullptr;
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  // The round trip turns infinities into null and ill-formed bytes into U+FFFD, as the written
  // text has them. Without it those rows could not equal a parsed page.
  return json::parse(dumped(rows));
}

class SqlSelectText : public ::testing::Test {
protected:
  SqlSelectText() : m_service{sql_test::start(m_dir)} { EXPECT_TRUE(m_service.load(kUrl).ok()); }

  // A failed query adds a test failure and returns an empty string, which is not valid JSON, so a
  // caller that parses it stops there too.
  std::string text(const std::string &query, const std::vector<host::sql::Value> &values = {}) {
    auto result = m_service.select_json(kUrl, query, values);
    EXPECT_TRUE(result.ok()) << query << ": " << (result.ok() ? "" : result.error().text);
    return result.ok() ? result.value() : std::string{};
  }
  // ASSERT returns from this helper only; the calling test goes on after a failed statement, with
  // the failure recorded.
  void run(const std::string &sql) {
    auto done = m_service.execute(kUrl, sql, {});
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().text;
  }

  // Has to be the URL that sql_test::start registers the migrations for; under another one the
  // preferences table used below would not exist.
  static constexpr const char *kUrl = "sqlite:stillvane.db";
  // Declared before the service on purpose: the constructor needs the directory to start the
  // service, and members are destroyed in reverse, so the service goes before its files are
  // removed.
  TempDir m_dir;
  host::sql::DatabaseService m_service;
};

TEST_F(SqlSelectText, WritesEachKindOfValue) {
  struct Case {
    const char *query;
    const char *text;
  } cases[] = {
      {"SELECT NULL AS n", R"([{"n":null}])"},
      {"SELECT 3 AS i, -9223372036854775808 AS min", R"([{"i":3,"min":-9223372036854775808}])"},
      {"SELECT 0.25 AS r, 2.0 AS whole, 1e300 * 1e300 AS inf",
       R"([{"r":0.25,"whole":2.0,"inf":null}])"},
      {"SELECT x'00ff10' AS b, x'' AS empty", R"([{"b":[0,255,16],"empty":[]}])"},
      {"SELECT 'x' AS t, '' AS e, 'a\"b\\c' AS q", R"([{"t":"x","e":"","q":"a\"b\\c"}])"},
      {"SELECT char(10, 9, 1) AS c", R"([{"c":"\n\t\u0001"}])"},
      // U+FFFD for the ill-formed byte, escaped as the rest of a mostly ASCII text would be.
      {"SELECT CAST(x'41ff42' AS TEXT) AS bad", R"([{"bad":"A\ufffdB"}])"},
      {"SELECT 1 AS \"na\"\"me\"", R"([{"na\"me":1}])"},
      {"SELECT 1 AS one WHERE 0", "[]"},
  };
  // Compared as exact text rather than parsed values, so member order, spacing, the choice of
  // escape and the .0 of a whole real all count. In the third case 1e300 * 1e300 overflows to
  // infinity and comes out as null.
  for (const Case &c : cases)
    EXPECT_EQ(text(c.query), c.text) << c.query;
}

TEST_F(SqlSelectText, MembersFollowTheColumnOrderAndARepeatedNameKeepsItsFirstPlace) {
  EXPECT_EQ(text("SELECT 3 AS z, 1 AS a, 2 AS m"), R"([{"z":3,"a":1,"m":2}])");
  // What assigning members of a json object column after column gives: the last value, in the
  // place of the first.
  const std::string repeated = "SELECT 1 AS a, 2 AS b, 3 AS a";
  EXPECT_EQ(text(repeated), R"([{"a":3,"b":2}])");
  EXPECT_EQ(json::parse(text(repeated)), reference_rows(m_dir.database(), repeated));

  run("INSERT INTO preferences (key, value) VALUES ('k', 'v')");
  // The self-join returns four columns, key and value twice, which fold into two members.
  const std::string joined = "SELECT * FROM preferences p JOIN preferences q ON p.key = q.key";
  EXPECT_EQ(text(joined), R"([{"key":"k","value":"v"}])");
}

TEST_F(SqlSelectText, BoundValuesSelectTheRows) {
  run("INSERT INTO preferences (key, value) VALUES ('a', '1'), ('b', '2')");
  EXPECT_EQ(text("SELECT value FROM preferences WHERE key = ?", {std::string{"b"}}),
            R"([{"value":"2"}])");
  // SQLite itself would run this with NULL for the unbound placeholder; the service is expected to
  // refuse the call instead.
  auto failed = m_service.select_json(kUrl, "SELECT ?", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "the query has 1 placeholders but 0 values were given");
}

TEST_F(SqlSelectText, LargeRowsMatchRowsBuiltAsJsonObjects) {
  run("CREATE TABLE big (id integer, t text, r real, b blob, n text)");
  // Ten thousand rows of message-sized text with escapes and characters of every length, a few
  // texts of a megabyte, reals, blobs, NULLs and ill-formed UTF-8.
  run("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000) "
      "INSERT INTO big SELECT i, 'Row ' || i || ' — \"quoted\" \\ tab' || char(9) || ' 😀 é ' || "
      "hex(randomblob(40)), i / 7.0, CASE WHEN i % 3 = 0 THEN randomblob(i % 17) END, "
      "CASE WHEN i % 5 = 0 THEN CAST(x'c3' || randomblob(3) AS TEXT) END FROM seq");
  // hex() of 524288 zero bytes has as many '00' pairs, and each becomes five characters, so one
  // text is 2621440 bytes. The two rows together hold over 5.2 million, which is what the size
  // check below relies on.
  run("INSERT INTO big SELECT -1, replace(hex(zeroblob(524288)), '00', 'ab\"\\' || char(10)), "
      "NULL, NULL, 'ü' FROM (SELECT 1 UNION ALL SELECT 2)");
  const std::string query = "SELECT n, t, id, b, r FROM big ORDER BY id DESC";
  std::string page = text(query);
  EXPECT_GT(page.size(), 5'000'000u);
  json rows = json::parse(page);
  ASSERT_EQ(rows.size(), 10002u);
  // The blobs are random, but both sides read the same stored rows. The two rows that share id -1
  // are identical, so their order under ORDER BY id does not matter.
  EXPECT_EQ(rows, reference_rows(m_dir.database(), query));
  EXPECT_EQ(rows[0].begin().key(), "n") << "members in column order";
  EXPECT_TRUE(all_ascii(page)) << "mostly ASCII rows reach the page as ASCII";

  // The same statement again is written into a buffer the size of its last answer: the same
  // text when nothing changed, and all of it when the answer has outgrown that size.
  EXPECT_EQ(text(query), page);
  // Copies the 2500 rows whose id is a multiple of 4 under ids from 20004 up, so ids stay
  // distinct. The two large rows are left out, because -1 % 4 is -1.
  run("INSERT INTO big SELECT id + 20000, t, r, b, n FROM big WHERE id % 4 = 0");
  EXPECT_EQ(json::parse(text(query)), reference_rows(m_dir.database(), query));
  // Leaves ids 1 to 10 and the two large rows, so the next answer is smaller than the one before
  // it.
  run("DELETE FROM big WHERE id > 10");
  EXPECT_EQ(json::parse(text(query)), reference_rows(m_dir.database(), query));
}

TEST(SqlSelectCommand, AnswersTheTextAsItIs) {
  TempDir dir;
  auto service = std::make_shared<host::sql::DatabaseService>(dir.app_dir());
  service->register_migrations("sqlite:stillvane.db", host::sql::builtin_migrations());
  host::bridge::Router router;
  router.add(host::sql::commands(service));

  // Answers the call through a reply that takes text, as the bridge's does.
  auto call = [&](const std::string &operation, const json &args) {
    // The prefix records which of the reply's two handlers ran. get() waits for the answer, so the
    // locals captured by reference outlive the call even if it is answered on another thread, and
    // a second answer would throw from set_value.
    std::promise<std::string> answer;
    router.call("main", "plugin:sql|" + operation, args,
                host::bridge::Reply{
                    [&](host::Result<json> r) {
                      answer.set_value(r.ok() ? "json " + r.value().dump()
                                              : "error " + r.error().text);
                    },
                    [&](host::bridge::RawJson raw) { answer.set_value("text " + raw.text); }});
    return answer.get_future().get();
  };
  EXPECT_EQ(call("load", {{"db", "sqlite:stillvane.db"}}), R"(json "sqlite:stillvane.db")");
  json select = {{"db", "sqlite:stillvane.db"},
                 {"query", "SELECT 'a' AS k, ? AS v"},
                 {"values", json::array({1.5})}};
  // The "text" prefix is the point here: select must answer with the raw text, while load above
  // answers with a json value.
  EXPECT_EQ(call("select", select), R"(text [{"k":"a","v":1.5}])");
  select["values"] = json::array();
  EXPECT_EQ(call("select", select), "error the query has 1 placeholders but 0 values were given");
  // The values stay empty and this query has no placeholders, so the count check passes and the
  // error is SQLite's own.
  select["query"] = "SELECT * FROM nowhere";
  EXPECT_EQ(call("select", select), "error no such table: nowhere");
}

} // namespace
