#include "sql/connection.h"

#include <glib.h>

#include <string_view>

namespace host::sql {
namespace {

// Long enough to wait out another instance's migration or write, short enough that a stuck
// lock shows up as a failure instead of a hang.
constexpr int kBusyTimeoutMs = 5000;

// Switches the file to WAL and answers the journal mode now in force. On a new file the switch
// needs the file to itself, and SQLite reports a second process opening it at the same moment
// as busy without consulting the busy timeout, so the wait is ours.
Result<std::string> set_wal(const Connection &connection) {
  const gint64 deadline = g_get_monotonic_time() + gint64{kBusyTimeoutMs} * 1000;
  for (;;) {
    auto pragma = Statement::prepare(connection, "PRAGMA journal_mode = WAL");
    if (!pragma.ok())
      return pragma.error();
    auto row = pragma.value().step();
    if (row.ok())
      return row.value() ? pragma.value().column_text(0) : std::string{};
    bool busy = (sqlite3_extended_errcode(connection.handle()) & 0xff) == SQLITE_BUSY;
    if (!busy || g_get_monotonic_time() >= deadline)
      return row.error();
    g_usleep(10 * 1000);
  }
}

} // namespace

Result<Connection> Connection::open(const std::string &path) {
  sqlite3 *raw = nullptr;
  // No mutex of SQLite's own around each call: a connection is used by one thread at a time
  // (the service's worker), and locking on every column read of a large list adds up.
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection{raw};
  if (rc != SQLITE_OK)
    return raw ? connection.last_error() : Error{sqlite3_errstr(rc)};
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  if (auto status = connection.exec_script("PRAGMA foreign_keys = ON"); !status.ok())
    return status.error();
  // The pragma is silently ignored inside a transaction or by a build without foreign keys;
  // the schema's references are only worth something if enforcement really is on.
  auto check = Statement::prepare(connection, "PRAGMA foreign_keys");
  if (!check.ok())
    return check.error();
  auto row = check.value().step();
  if (!row.ok())
    return row.error();
  if (!row.value() || check.value().column_int(0) != 1)
    return Error{"could not turn on foreign key enforcement for " + path};

  // Sorting rows larger than the page cache (every mention, newest first) spills runs of them to
  // temporary files; kept in memory, they cost copies instead of writes and reads.
  if (auto status = connection.exec_script("PRAGMA temp_store = MEMORY"); !status.ok())
    return status.error();
  // A row that INSERT OR REPLACE pushes out fires its delete triggers only with this on; without
  // them the search index would keep the words of a row that is gone.
  if (auto status = connection.exec_script("PRAGMA recursive_triggers = ON"); !status.ok())
    return status.error();

  auto mode = set_wal(connection);
  if (!mode.ok())
    return mode.error();
  // Some file systems cannot hold the shared-memory index WAL needs. The rollback journal still
  // works, with the busy timeout sharing the file between instances, only with less concurrency.
  if (mode.value() != "wal")
    g_warning("database %s stays in %s journal mode", path.c_str(), mode.value().c_str());
  // With WAL, NORMAL syncs at checkpoints instead of at every commit: a killed app still loses
  // nothing it committed, and only a power cut can take back the last few commits, never
  // corrupt the file. A sync writes its mentions one statement at a time, so this is most of
  // its cost.
  if (mode.value() == "wal")
    if (auto status = connection.exec_script("PRAGMA synchronous = NORMAL"); !status.ok())
      return status.error();
  return connection;
}

Status Connection::exec_script(const std::string &sql) const {
  if (sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return last_error();
  return ok();
}

Result<Statement> Statement::prepare(const Connection &connection, std::string_view sql,
                                     std::string_view *rest) {
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &raw,
                         &tail) != SQLITE_OK)
    return connection.last_error();
  if (rest)
    *rest = tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view{};
  return Statement{connection.handle(), raw};
}

Status Statement::bind(int param, const Value &value) {
  sqlite3_stmt *stmt = m_stmt.get();
  int rc = std::visit(
      [&](const auto &v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return sqlite3_bind_null(stmt, param);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return sqlite3_bind_int64(stmt, param, v);
        else if constexpr (std::is_same_v<T, double>)
          return sqlite3_bind_double(stmt, param, v);
        else
          return sqlite3_bind_text64(stmt, param, v.data(), v.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
      },
      value);
  if (rc != SQLITE_OK)
    return last_error();
  return ok();
}

Status Statement::bind_blob(int param, std::string_view bytes) {
  if (sqlite3_bind_blob64(m_stmt.get(), param, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    return last_error();
  return ok();
}

void Statement::reset() noexcept {
  sqlite3_reset(m_stmt.get());
  sqlite3_clear_bindings(m_stmt.get());
}

Result<bool> Statement::step() {
  switch (sqlite3_step(m_stmt.get())) {
  case SQLITE_ROW:
    return true;
  case SQLITE_DONE:
    return false;
  default:
    return last_error();
  }
}

std::string Statement::column_blob(int col) const {
  const void *data = sqlite3_column_blob(m_stmt.get(), col);
  int size = sqlite3_column_bytes(m_stmt.get(), col);
  return data ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(size))
              : std::string{};
}

std::string Statement::column_text(int col) const {
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt.get(), col));
  int size = sqlite3_column_bytes(m_stmt.get(), col);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string{};
}

void Statement::write_column_json(int col, json_text::Writer &out) const {
  sqlite3_stmt *stmt = m_stmt.get();
  switch (sqlite3_column_type(stmt, col)) {
  case SQLITE_INTEGER:
    out.integer(sqlite3_column_int64(stmt, col));
    return;
  case SQLITE_FLOAT:
    out.real(sqlite3_column_double(stmt, col));
    return;
  case SQLITE_TEXT: {
    // Text first, then its size: asking for the text may convert it, which changes the size.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
    out.string(text ? std::string_view{text, size} : std::string_view{});
    return;
  }
  case SQLITE_BLOB: {
    const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(stmt, col));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
    out.raw('[');
    for (std::size_t i = 0; i < size; ++i) {
      if (i)
        out.raw(',');
      out.integer(data[i]);
    }
    out.raw(']');
    return;
  }
  default:
    out.raw("null");
  }
}

Result<Transaction> Transaction::begin_immediate(const Connection &connection) {
  if (sqlite3_exec(connection.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return connection.last_error();
  return Transaction{connection.handle()};
}

Transaction::~Transaction() {
  if (m_db)
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::commit() {
  if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Error{sqlite3_errmsg(m_db)};
  m_db = nullptr;
  return ok();
}

} // namespace host::sql
