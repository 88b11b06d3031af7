// Migrations against real database files: a fresh start, later starts, a history this build
// cannot continue, a failing migration, and two processes starting together.
#include "bridge/router.h"
#include "sql/commands.h"
#include "sql/service.h"
#include "sql_fixture.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

namespace {

using host::sql::DatabaseService;
using host::sql::Migration;
using host::sql::Value;
using sql_test::json;
using sql_test::rows;
using sql_test::start;
using sql_test::tamper;
using sql_test::TempDir;

// The same URL is spelled out in the fixture's start() and rows(), and TempDir::database() names
// the file behind it; all of them have to agree.
constexpr const char *kUrl = "sqlite:stillvane.db";

// Released migration texts must never change: a database that recorded one would refuse to
// load. These digests pin the texts as released.
constexpr const char *kReleasedChecksums[] = {
    "3bb523fd89b6ab8b54391165c8a7d7a3c5fb7425ca4939aca97692e79df0324fd351d7ca297064fdcb7b632407bfa3"
    "c1",
    "9f9a4840e2372a4387f08210bd3b14b893b0650b210dd0ef09c8decac9dec1c2b9da494178dbeb46830f8930332fd5"
    "ed",
    "b04064eaedbe9bb7b589d659c4980ede907e2a23d14e5bf9dc525c0179ff52c5cdf8e2214d41e3d55f4a91ae361cd7"
    "44",
    "4ba8711e5631f9ad3cb04340a593aec1d889c1ae3b36d16c13c04bb24b69e3433c51a969deda68a656cabd54fcd324"
    "6d",
    "015a98cd214c0a2e96c060fe4c546aff7f4e927f5ab82622f0e40b6ac38f41630b44a7538bb9bdb072781a4caa91b6"
    "35",
};

// Entry i belongs to version i + 1, as in the checksums above. A new migration needs an entry in
// both arrays.
constexpr const char *kDescriptions[] = {"create_core_tables", "add_preferences_table",
                                         "add_mentions_status_created_index",
                                         "add_mentions_snoozed_until",
                                         "add_mentions_search_index"};

// Hashes the text's bytes without a terminator and gives 96 lowercase hex digits, the form
// bookkeeping() reads the stored checksum in. take_string owns GLib's buffer, and the result is
// copied out before that buffer is freed.
std::string hex_sha384(const std::string &text) {
  return host::glib::take_string(
             g_compute_checksum_for_data(
                 G_CHECKSUM_SHA384, reinterpret_cast<const guchar *>(text.data()), text.size()))
      .get();
}

// The run time and install date differ from run to run, so they are reduced to 1 or 0 for whether
// they hold a plausible value; the other columns can be compared exactly.
json bookkeeping(DatabaseService &service) {
  return rows(service, "SELECT version, description, success, lower(hex(checksum)) AS checksum,"
                       " execution_time >= 0 AS timed, installed_on IS NOT NULL AS installed"
                       " FROM _stillvane_migrations ORDER BY version");
}

// Really loads the database, so calling it is a step of the test and not just a query. Folding
// success into the text lets a failed comparison show the error.
std::string load_failure(DatabaseService &service) {
  auto loaded = service.load(kUrl);
  return loaded.ok() ? "loaded" : loaded.error().text;
}

TEST(SqlMigrations, TextsAreTheReleasedOnes) {
  auto migrations = host::sql::builtin_migrations();
  // Has to stop the test, because the loops below use the number of migrations to index the two
  // arrays.
  ASSERT_EQ(migrations.size(), std::size(kReleasedChecksums));
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    EXPECT_EQ(migrations[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(migrations[i].description, kDescriptions[i]);
  }
  for (std::size_t i = 0; i < migrations.size(); ++i)
    EXPECT_EQ(hex_sha384(migrations[i].sql), kReleasedChecksums[i]) << migrations[i].description;
  // The comment is part of the hashed text, so even rewording it would make existing databases
  // refuse to load.
  EXPECT_TRUE(migrations[0].sql.starts_with("-- ")) << "the comment on credentials comes first";
}

TEST(SqlMigrations, FreshStartCreatesTheSchemaAndRecordsEveryVersion) {
  TempDir dir;
  auto service = start(dir);
  ASSERT_EQ(load_failure(service), "loaded");

  ASSERT_TRUE(std::filesystem::exists(dir.database()));
  struct stat info {};
  ASSERT_EQ(stat(dir.app_dir().c_str(), &info), 0);
  // The mask drops the file type bits; what is left must give the owner full access and nobody
  // else any.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the directory holds the user's mail";

  EXPECT_EQ(rows(service, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            json::parse(R"([{"name": "_stillvane_migrations"}, {"name": "connections"},
                            {"name": "mentions"}, {"name": "mentions_fts"},
                            {"name": "mentions_fts_config"}, {"name": "mentions_fts_data"},
                            {"name": "mentions_fts_docsize"}, {"name": "mentions_fts_idx"},
                            {"name": "preferences"}, {"name": "sync_cursors"}])"));
  // Indexes that SQLite creates itself for primary keys and unique constraints have no SQL text,
  // so this condition leaves just the ones the migrations create.
  EXPECT_EQ(rows(service, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index'"
                          " AND sql IS NOT NULL ORDER BY name"),
            json::parse(R"([{"name": "idx_mentions_source_created", "tbl_name": "mentions"},
                            {"name": "idx_mentions_status", "tbl_name": "mentions"},
                            {"name": "idx_mentions_status_created", "tbl_name": "mentions"},
                            {"name": "idx_mentions_status_snoozed_until", "tbl_name": "mentions"},
                            {"name": "idx_mentions_thread", "tbl_name": "mentions"},
                            {"name": "idx_mentions_urgency", "tbl_name": "mentions"}])"));
  EXPECT_EQ(rows(service, "SELECT name FROM pragma_index_info('idx_mentions_urgency')"),
            json::parse(R"([{"name": "urgency_bucket"}])"));
  // Selects the columns that break the rule, so an empty answer is a pass. The underscore must be
  // escaped: a bare _ in LIKE matches any character, so '_%' would exclude every table and the
  // check would pass without looking at one.
  EXPECT_EQ(rows(service, "SELECT m.name, p.name AS col, p.type FROM sqlite_master AS m,"
                          " pragma_table_info(m.name) AS p WHERE m.type = 'table'"
                          " AND m.name NOT LIKE '\\_%' ESCAPE '\\' AND p.type <> 'TEXT'"
                          " AND m.name NOT LIKE 'mentions\\_fts%' ESCAPE '\\'"),
            json::array())
      << "every column of the schema is text (the search index's tables are FTS5's own)";

  // The numbers are 1 because SQLite has no boolean type: comparisons and the success flag come
  // back as integers.
  json expected = json::array();
  for (std::size_t i = 0; i < std::size(kReleasedChecksums); ++i)
    expected.push_back({{"version", i + 1},
                        {"description", kDescriptions[i]},
                        {"success", 1},
                        {"checksum", kReleasedChecksums[i]},
                        {"timed", 1},
                        {"installed", 1}});
  EXPECT_EQ(bookkeeping(service), expected);
  EXPECT_EQ(rows(service, "PRAGMA journal_mode"), json::parse(R"([{"journal_mode": "wal"}])"));
  // Unlike WAL mode, which is stored in the file, this setting belongs to a connection and is off
  // by default in SQLite, so it has to be turned on again whenever the database is opened.
  EXPECT_EQ(rows(service, "PRAGMA foreign_keys"), json::parse(R"([{"foreign_keys": 1}])"));
}

TEST(SqlMigrations, LaterStartsOnlyCheckTheRecord) {
  TempDir dir;
  json first;
  {
    auto service = start(dir);
    ASSERT_TRUE(service.load(kUrl).ok());
    // Takes all columns, including the install date and run time, so a row that was deleted and
    // recorded again would most likely show as a difference.
    first = rows(service, "SELECT * FROM _stillvane_migrations ORDER BY version");
  }
  // Were the scripts run again, "if not exists" would bring the dropped table back.
  tamper(dir.database(), "DROP TABLE preferences");

  auto service = start(dir);
  ASSERT_EQ(load_failure(service), "loaded");
  EXPECT_EQ(rows(service, "SELECT * FROM _stillvane_migrations ORDER BY version"), first);
  EXPECT_EQ(rows(service, "SELECT name FROM sqlite_master WHERE name = 'preferences'"),
            json::array());

  // Within one process the list is used once: closing and loading again migrates nothing.
  tamper(dir.database(), "DELETE FROM _stillvane_migrations WHERE version = 2");
  // The row for version 2 is gone by now, so a check against the record would find it missing and
  // apply it again. The gap left in the versions shows that this did not happen.
  ASSERT_TRUE(service.close(kUrl).ok());
  ASSERT_EQ(load_failure(service), "loaded");
  EXPECT_EQ(rows(service, "SELECT version FROM _stillvane_migrations ORDER BY version"),
            json::parse(R"([{"version": 1}, {"version": 3}, {"version": 4}, {"version": 5}])"));
}

// The migrations a released build applied: a user's database was last written with exactly these.
std::vector<Migration> migrations_up_to(std::int64_t last) {
  // Keeps `last` itself: of versions 1 to 5, migrations_up_to(2) leaves 1 and 2.
  auto migrations = host::sql::builtin_migrations();
  std::erase_if(migrations, [last](const Migration &m) { return m.version > last; });
  return migrations;
}
std::vector<Migration> released_migrations() {
  return migrations_up_to(2);
}

// Every row of every table of the schema, in a fixed order.
json every_row(DatabaseService &service) {
  // The tables are named one by one, so the search index's tables and the migration record, which
  // are expected to change in an upgrade, stay out of the comparison.
  json all = json::object();
  for (const char *table : {"mentions", "connections", "sync_cursors", "preferences"})
    all[table] = rows(service, std::string{"SELECT * FROM "} + table + " ORDER BY 1");
  return all;
}

// `all` as it reads once `column` has been added to `table` with NULL in every row.
json with_null_column(json all, const char *table, const char *column) {
  // Works on its own copy, so the caller's snapshot is unchanged. The member is added at the end
  // of each row, where SELECT * returns the added column.
  for (json &row : all[table])
    row[column] = nullptr;
  return all;
}

// The plan's steps of `query`, one text each.
std::vector<std::string> plan(DatabaseService &service, const std::string &query) {
  // The texts are SQLite's own wording, which may change between its releases, so a failure after
  // an SQLite upgrade need not mean a worse plan.
  std::vector<std::string> steps;
  for (const json &row : rows(service, "EXPLAIN QUERY PLAN " + query))
    steps.push_back(row.at("detail").get<std::string>());
  return steps;
}

TEST(SqlMigrations, ADatabaseOfTheReleasedBuildKeepsEveryRowAndTakesTheListIndex) {
  TempDir dir;
  json before;
  {
    // Builds the old file with a service that knows just the first two migrations. The block ends
    // before the next start, so that start works on a file the old service has let go of.
    DatabaseService released{dir.app_dir()};
    released.register_migrations(kUrl, released_migrations());
    ASSERT_TRUE(released.load(kUrl).ok());
    const char *statuses[] = {"new", "draft_ready", "snoozed", "done"};
    for (int i = 0; i < 12; ++i) {
      // The values are given by position without column names, so the statement fits the table as
      // it was before snoozed_until was added. The remainders mix NULL and text in the optional
      // columns and spread the statuses; i % 9 keeps the day to one digit, so i = 9 starts again
      // at 01.
      auto done = released.execute(
          kUrl,
          "INSERT INTO mentions VALUES (?, 'slack', 'slack', 'Ana', '#ops', 's', 'full', 'u',"
          " NULL, 'today', ?, ?, NULL, ?, ?, ?)",
          {std::string{"slack-"} + std::to_string(i), i % 3 ? Value{} : Value{std::string{"ok"}},
           i % 2 ? Value{std::string{"T1"}} : Value{}, std::string{statuses[i % 4]},
           "2024-05-0" + std::to_string(1 + i % 9) + "T08:00:00.000Z",
           std::string{"2024-05-10T08:00:00.000Z"}});
      ASSERT_TRUE(done.ok()) << done.error().text;
    }
    for (const char *sql :
         {"INSERT INTO connections VALUES ('slack', 'slack', 'Acme', 'connected', '2024-05-01')",
          "INSERT INTO sync_cursors VALUES ('slack', NULL, '2024-05-01')",
          "INSERT INTO preferences VALUES ('userName', 'Ana')",
          "INSERT INTO preferences VALUES ('digestCadence', 'realtime')"})
      ASSERT_TRUE(released.execute(kUrl, sql, {}).ok()) << sql;
    before = every_row(released);
    // Guards the comparison below, which would also hold if both sides were empty.
    ASSERT_EQ(before["mentions"].size(), 12u);
  }

  auto service = start(dir);
  ASSERT_EQ(load_failure(service), "loaded");
  EXPECT_EQ(every_row(service), with_null_column(before, "mentions", "snoozed_until"));
  EXPECT_EQ(rows(service, "SELECT version FROM _stillvane_migrations ORDER BY version"),
            json::parse(R"([{"version": 1}, {"version": 2}, {"version": 3}, {"version": 4},
                        {"version": 5}])"));
  // The id at the end looks redundant for sorting, but it lets a query for ids be answered without
  // reading the table, as the last plan below expects.
  EXPECT_EQ(rows(service, "SELECT name FROM pragma_index_info('idx_mentions_status_created')"
                          " ORDER BY seqno"),
            json::parse(R"([{"name": "status"}, {"name": "created_at"}, {"name": "id"}])"));

  // The root's list walks the index in its order; the ids of the new ones come from it alone.
  EXPECT_EQ(plan(service, "SELECT * FROM mentions WHERE status = 'new' ORDER BY created_at DESC"),
            std::vector<std::string>{"SEARCH mentions USING INDEX idx_mentions_status_created (status=?)"});
  // COVERING means the table itself is not read. The comparison is with the whole list of steps,
  // so an added sort or scan would fail it as well.
  EXPECT_EQ(plan(service, "SELECT id FROM mentions WHERE status = 'new'"),
            std::vector<std::string>{
                "SEARCH mentions USING COVERING INDEX idx_mentions_status_created (status=?)"});
}

// The current release's file: every status, drafts, threads. Snoozed rows of that release had no
// wake time; they stay snoozed, with none, rather than all flooding back at the first start.
TEST(SqlMigrations, ADatabaseOfTheCurrentReleaseKeepsEveryRowAndTakesTheWakeTimes) {
  TempDir dir;
  json before;
  {
    DatabaseService released{dir.app_dir()};
    released.register_migrations(kUrl, migrations_up_to(3));
    ASSERT_TRUE(released.load(kUrl).ok());
    const char *statuses[] = {"new", "draft_ready", "snoozed", "done"};
    for (int i = 0; i < 8; ++i) {
      // Odd rows carry a draft. With i % 4 choosing the status, rows 2 and 6 are snoozed and have
      // none, and these are the rows that must come through the upgrade still snoozed.
      auto done = released.execute(
          kUrl,
          "INSERT INTO mentions VALUES (?, 'jira', 'jira', 'Bo', 'OPS-1', 's', 'full', 'u',"
          " NULL, 'week', ?, NULL, NULL, ?, ?, '2024-06-10T08:00:00.000Z')",
          {std::string{"jira-"} + std::to_string(i),
           i % 2 ? Value{std::string{"half a reply"}} : Value{}, std::string{statuses[i % 4]},
           "2024-06-0" + std::to_string(1 + i) + "T08:00:00.000Z"});
      ASSERT_TRUE(done.ok()) << done.error().text;
    }
    ASSERT_TRUE(
        released.execute(kUrl, "INSERT INTO preferences VALUES ('userName', 'Bo')", {}).ok());
    before = every_row(released);
  }

  auto service = start(dir);
  ASSERT_EQ(load_failure(service), "loaded");
  // This covers the status as well as the new column, so a migration that woke the old snoozed
  // rows would fail here.
  EXPECT_EQ(every_row(service), with_null_column(before, "mentions", "snoozed_until"));
  EXPECT_EQ(rows(service, "SELECT version FROM _stillvane_migrations ORDER BY version"),
            json::parse(R"([{"version": 1}, {"version": 2}, {"version": 3}, {"version": 4},
                        {"version": 5}])"));
  // "notnull" is quoted because NOTNULL is an SQLite keyword. Nullable with no default is what
  // lets existing rows take the column with no wake time.
  EXPECT_EQ(rows(service, "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('mentions')"
                          " WHERE name = 'snoozed_until'"),
            json::parse(R"([{"type": "TEXT", "notnull": 0, "dflt_value": null}])"));

  // The wake-up's two statements look at the snoozed rows through their own index only.
  EXPECT_EQ(plan(service, "SELECT snoozed_until FROM mentions WHERE status = 'snoozed'"
                          " AND snoozed_until IS NOT NULL ORDER BY snoozed_until LIMIT 1"),
            std::vector<std::string>{
                "SEARCH mentions USING COVERING INDEX idx_mentions_status_snoozed_until (status=? AND snoozed_until>?)"});
  // EXPLAIN QUERY PLAN does not run the UPDATE, so no row changes. A row with no wake time is not
  // matched by the range, since a comparison with NULL is not true.
  EXPECT_EQ(plan(service, "UPDATE mentions SET status = 'new', snoozed_until = NULL"
                          " WHERE status = 'snoozed' AND snoozed_until <= '2024-06-10'"),
            std::vector<std::string>{
                "SEARCH mentions USING COVERING INDEX idx_mentions_status_snoozed_until (status=? AND snoozed_until<?)"});
}

// The failure is compared as a whole, so a change in the wording of a message has to be made here
// too.
struct HistoryCase {
  const char *name;
  const char *tampering; // run on a fully migrated file
  const char *failure;
};

void PrintTo(const HistoryCase &c, std::ostream *os) {
  *os << c.name;
}

class SqlRecordedHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(SqlRecordedHistory, RefusesAHistoryThisBuildCannotContinue) {
  const HistoryCase &c = GetParam();
  TempDir dir;
  {
    // The block closes the service before the file is changed, so the second start reads the
    // tampered record afresh.
    auto service = start(dir);
    ASSERT_TRUE(service.load(kUrl).ok());
  }
  tamper(dir.database(), c.tampering);
  auto service = start(dir);
  EXPECT_EQ(load_failure(service), c.failure);
  // The page's next calls get no half-checked database.
  EXPECT_FALSE(service.select_json(kUrl, "SELECT 1", {}).ok());
}

// Each case alters one thing in an otherwise correct record, so the message shows which check
// fired. PartiallyApplied keeps the right checksum and clears only the success flag.
INSTANTIATE_TEST_SUITE_P(
    Histories, SqlRecordedHistory,
    ::testing::Values(
        HistoryCase{"UnknownVersion",
                    "INSERT INTO _stillvane_migrations (version, description, success, checksum,"
                    " execution_time) VALUES (1000, 'later', 1, x'00', 5)",
                    "migration 1000 was previously applied but is missing in the resolved "
                    "migrations"},
        HistoryCase{"ChangedChecksum",
                    "UPDATE _stillvane_migrations SET checksum = x'00' WHERE version = 2",
                    "migration 2 was previously applied but has been modified"},
        HistoryCase{"PartiallyApplied",
                    "UPDATE _stillvane_migrations SET success = 0 WHERE version = 1",
                    "migration 1 was partially applied; the database needs repair before it can "
                    "be used"}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST(SqlMigrations, FailingMigrationLeavesNothingAndIsNotRetried) {
  TempDir dir;
  DatabaseService service{dir.app_dir()};
  // Listed as 2, then 1 on purpose. The later checks find version 1 applied, so the service must
  // go by version and not by position. Version 2 creates table b before its second statement
  // fails, which shows whether the work already done is undone.
  service.register_migrations(
      kUrl, {Migration{2, "second", "CREATE TABLE b (x text); INSERT INTO nowhere VALUES (1);"},
             Migration{1, "first", "CREATE TABLE a (x text);"}});
  const std::string failure = "migration 2 failed: no such table: nowhere";
  EXPECT_EQ(load_failure(service), failure);
  EXPECT_EQ(load_failure(service), failure) << "a later load must not hand out the database";

  auto after = start(dir); // the next run, with a list that does not fail
  // start() has already registered the compiled-in list for this URL, and this list takes its
  // place. The text of version 1 must match the one above exactly, or its recorded checksum would
  // make the load fail.
  after.register_migrations(kUrl, {Migration{1, "first", "CREATE TABLE a (x text);"}});
  ASSERT_EQ(load_failure(after), "loaded");
  // The missing b shows that the whole of migration 2 was rolled back, while migration 1, which
  // succeeded before it, was kept.
  EXPECT_EQ(rows(after, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            json::parse(R"([{"name": "_stillvane_migrations"}, {"name": "a"}])"));
  EXPECT_EQ(rows(after, "SELECT version FROM _stillvane_migrations"),
            json::parse(R"([{"version": 1}])"));
}

TEST(SqlMigrations, OnlyTheRegisteredUrlIsMigrated) {
  TempDir dir;
  auto service = start(dir);
  ASSERT_TRUE(service.load("sqlite:other.db").ok());
  // An empty sqlite_master means that not even the table that records migrations was created for
  // this file.
  auto tables = service.select_json("sqlite:other.db", "SELECT name FROM sqlite_master", {});
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(json::parse(tables.value()), json::array());
}

// Runs in a child process of SqlTwoProcesses: waits for the parent's go, then loads through the
// process-wide service, which finds its directory from XDG_CONFIG_HOME as the program does.
TEST(SqlLoadChild, LoadsWhenStartedByTheTwoProcessTest) {
  // The parent sets this variable for its children. In an ordinary run of all tests it is absent
  // and the test skips itself, since it would otherwise wait on standard input.
  const char *result_file = g_getenv("SQL_TEST_CHILD_RESULT");
  if (!result_file)
    GTEST_SKIP() << "only runs as a child of SqlTwoProcesses";
  // The name has to match the last part of TempDir::app_dir(), so that the child works in the
  // directory the parent checks afterwards.
  host::bridge::Router router;
  router.add(host::sql::commands(host::sql::start("app.test.Stillvane")));
  char go = 0;
  // Blocks until the parent writes its byte. If the parent goes away first, read returns 0 at the
  // end of the pipe and the test fails instead of hanging.
  ASSERT_EQ(read(STDIN_FILENO, &go, 1), 1);
  std::promise<host::Result<json>> answer;
  router.call("main", "plugin:sql|load", {{"db", kUrl}},
              host::bridge::Reply{[&](auto result) { answer.set_value(std::move(result)); }});
  auto loaded = answer.get_future().get();
  // The databases are closed before the result is written and the process ends.
  host::sql::close_all();
  // A failed load does not fail this test: the error text goes into the file, and the parent,
  // which expects the quoted URL there, reports it. Standard output cannot carry it, because the
  // parent sends that to /dev/null.
  std::ofstream{result_file} << (loaded.ok() ? loaded.value().dump() : loaded.error().text);
}

TEST(SqlTwoProcesses, StartingTogetherOnAnEmptyDirectoryBothSucceed) {
  // Several rounds, since one round may happen not to overlap.
  for (int round = 0; round < 8; ++round) {
    TempDir dir;
    GPid pids[2];
    int stdins[2];
    std::string results[2];
    for (int i = 0; i < 2; ++i) {
      results[i] = dir.path() + "/child-" + std::to_string(i);
      char **env = g_get_environ();
      // g_environ_setenv may reallocate the array, so its return value has to replace the old
      // pointer. Setting this to the temporary directory makes both children share one
      // configuration directory.
      env = g_environ_setenv(env, "XDG_CONFIG_HOME", dir.path().c_str(), TRUE);
      env = g_environ_setenv(env, "SQL_TEST_CHILD_RESULT", results[i].c_str(), TRUE);
      // Runs this same test binary again. The filter must follow the child test's name: with no
      // match the child would run nothing and still exit with 0, and just the missing result file
      // would show it.
      const char *argv[] = {"/proc/self/exe",
                            "--gtest_filter=SqlLoadChild.LoadsWhenStartedByTheTwoProcessTest",
                            nullptr};
      host::glib::ErrorOut error;
      // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid below; without it GLib would
      // collect the child and its exit status would be lost.
      gboolean spawned = g_spawn_async_with_pipes(
          nullptr, const_cast<char **>(argv), env,
          GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
          &pids[i], &stdins[i], nullptr, nullptr, error);
      g_strfreev(env);
      ASSERT_TRUE(spawned) << error.message();
    }
    // Both children are running before either gets its byte, so the time to start a process does
    // not separate them and their loads are likely to overlap.
    for (int fd : stdins) {
      ASSERT_EQ(write(fd, "g", 1), 1);
      close(fd);
    }
    for (GPid pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const std::string &file : results) {
      std::stringstream text;
      text << std::ifstream{file}.rdbuf();
      EXPECT_EQ(text.str(), R"("sqlite:stillvane.db")") << "round " << round;
    }
    // Opens the file once more in this process. Comparing the full list of versions catches one
    // that was skipped as well as one recorded twice.
    auto service = start(dir);
    ASSERT_TRUE(service.load("sqlite:stillvane.db").ok());
    json every_version = json::array();
    for (const Migration &m : host::sql::builtin_migrations())
      every_version.push_back({{"version", m.version}});
    EXPECT_EQ(rows(service, "SELECT version FROM _stillvane_migrations ORDER BY version"),
              every_version);
  }
}

} // namespace
