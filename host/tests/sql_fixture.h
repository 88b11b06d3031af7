// Shared by the SQL tests: a configuration directory of the test's own, and direct access to
// the files the service writes there.
#pragma once
#include "sql/connection.h"
#include "sql/database_service.h"
#include "sql/migrations.h"
#include "util/glib_ptr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sql_test {

using host::json;

class TempDir {
public:
  TempDir() : m_path{host::glib::take_string(g_dir_make_tmp("sql-test-XXXXXX", nullptr)).get()} {}
  ~TempDir() { std::filesystem::remove_all(m_path); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return m_path; }
  // The directory the service keeps its databases in, as the application's own would be.
  std::string app_dir() const { return m_path + "/app.test.Stillvane"; }
  std::string database() const { return app_dir() + "/stillvane.db"; }

private:
  std::string m_path;
};

// A service over `dir` with the compiled-in migrations, as one process would start it.
inline host::sql::DatabaseService start(const TempDir &dir) {
  host::sql::DatabaseService service{dir.app_dir()};
  service.register_migrations("sqlite:stillvane.db", host::sql::builtin_migrations());
  return service;
}

// Rows of `query`, or a failure text thrown as a test failure.
inline json rows(host::sql::DatabaseService &service, const std::string &query) {
  auto result = service.select_json("sqlite:stillvane.db", query, {});
  EXPECT_TRUE(result.ok()) << query << ": " << (result.ok() ? "" : result.error().text);
  return result.ok() ? json::parse(result.value()) : json::array();
}

// Runs a script on the file behind the service's back, as another program (or a damaged
// file) would.
inline void tamper(const std::string &path, const std::string &sql) {
  auto connection = host::sql::Connection::open(path);
  ASSERT_TRUE(connection.ok()) << connection.error().text;
  auto status = connection.value().exec_script(sql);
  ASSERT_TRUE(status.ok()) << status.error().text;
}

} // namespace sql_test
