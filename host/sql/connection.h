// RAII over SQLite: a connection, a prepared statement and a transaction. Failures come back
// as values carrying SQLite's own message, which the page shows unchanged.
#pragma once
#include "sql/json_text.h"
#include "util/result.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace host::sql {

// A value bound to a `?` placeholder: NULL, integer, real or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

class Connection {
public:
  // Opens (creating when missing) the file at `path` with foreign keys enforced, WAL journaling
  // and a busy timeout, so a second running instance can share the file.
  static Result<Connection> open(const std::string &path);

  Connection(Connection &&) noexcept = default;
  Connection &operator=(Connection &&) noexcept = default;

  sqlite3 *handle() const noexcept { return m_db.get(); }

  // Runs every statement of `sql` (a migration script); no rows are returned.
  Status exec_script(const std::string &sql) const;

  Error last_error() const { return Error{sqlite3_errmsg(m_db.get())}; }

private:
  struct Close {
    void operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }
  };
  explicit Connection(sqlite3 *db) : m_db{db} {}

  std::unique_ptr<sqlite3, Close> m_db;
};

class Statement {
public:
  // Prepares the first statement of `sql`. `rest` receives the text after it.
  static Result<Statement> prepare(const Connection &connection, std::string_view sql,
                                   std::string_view *rest = nullptr);

  Statement(Statement &&) noexcept = default;
  Statement &operator=(Statement &&) noexcept = default;

  // true when the text held only white space or comments.
  bool empty() const noexcept { return !m_stmt; }

  // Parameters are 1-based (as `?1` in SQL); columns are 0-based (as sqlite3_column_*).
  int parameter_count() const noexcept { return sqlite3_bind_parameter_count(m_stmt.get()); }
  Status bind(int param, const Value &value);
  Status bind_blob(int param, std::string_view bytes);

  // true: a row is ready; false: done. An error is never a silent false.
  Result<bool> step();
  // Ready to run again, its placeholders unbound; it holds no lock or read transaction after.
  void reset() noexcept;

  int column_count() const noexcept { return sqlite3_column_count(m_stmt.get()); }
  // nullptr only when SQLite ran out of memory.
  const char *column_name(int col) const { return sqlite3_column_name(m_stmt.get(), col); }
  std::int64_t column_int(int col) const noexcept {
    return sqlite3_column_int64(m_stmt.get(), col);
  }
  std::string column_blob(int col) const;
  std::string column_text(int col) const;
  // Writes the column as JSON: text a string, integer and real a number, NULL null, blob an
  // array of byte values.
  void write_column_json(int col, json_text::Writer &out) const;

private:
  struct Finalize {
    void operator()(sqlite3_stmt *stmt) const noexcept { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3 *db, sqlite3_stmt *stmt) : m_db{db}, m_stmt{stmt} {}
  Error last_error() const { return Error{sqlite3_errmsg(m_db)}; }

  sqlite3 *m_db; // borrowed: the connection outlives its statements
  std::unique_ptr<sqlite3_stmt, Finalize> m_stmt;
};

// Rolls back unless commit() succeeded; the destructor never throws.
class Transaction {
public:
  // BEGIN IMMEDIATE: takes the write lock at once (waiting out the busy timeout), so what is
  // read inside cannot be changed by another process before the commit.
  static Result<Transaction> begin_immediate(const Connection &connection);

  Transaction(Transaction &&other) noexcept : m_db{std::exchange(other.m_db, nullptr)} {}
  Transaction &operator=(Transaction &&) = delete;
  ~Transaction();

  Status commit();

private:
  explicit Transaction(sqlite3 *db) : m_db{db} {}
  sqlite3 *m_db;
};

} // namespace host::sql
