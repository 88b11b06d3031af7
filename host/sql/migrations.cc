/*
 * Brings a database's schema up to date from a list of numbered SQL scripts, with a bookkeeping
 * table of what has run. apply_migrations sorts the list, check_history refuses the whole run if
 * the recorded history does not fit it, and only then does apply_one take the scripts in ascending
 * version order. Each script commits together with its own row, so when one fails, those before it
 * stay applied and a later run skips them.
 */
#include "sql/migrations.h"

#include "util/glib_ptr.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace host::sql {
namespace {

struct Applied {
  std::int64_t version;
  bool success;
  // The raw digest bytes as sha384 returns them, not hex.
  std::string checksum;
};

// The table name is spliced into the text because an SQL placeholder can stand for a value but not
// for a table.
std::string bookkeeping_sql(std::string_view head, std::string_view tail = {}) {
  std::string sql{head};
  sql.append(kBookkeepingTable).append(tail);
  return sql;
}

Error partially_applied(std::int64_t version) {
  return Error{"migration " + std::to_string(version) +
               " was partially applied; the database needs repair before it can be used"};
}

Error missing(std::int64_t version) {
  return Error{"migration " + std::to_string(version) +
               " was previously applied but is missing in the resolved migrations"};
}

Error modified(std::int64_t version) {
  return Error{"migration " + std::to_string(version) +
               " was previously applied but has been modified"};
}

Result<std::vector<Applied>> read_applied(const Connection &connection) {
  auto stmt = Statement::prepare(
      connection, bookkeeping_sql("SELECT version, success, checksum FROM ", " ORDER BY version"));
  if (!stmt.ok())
    return stmt.error();
  std::vector<Applied> applied;
  for (;;) {
    auto row = stmt.value().step();
    if (!row.ok())
      return row.error();
    // False means no row is left, so an empty table gives an empty list, not an error.
    if (!row.value())
      return applied;
    applied.push_back(Applied{stmt.value().column_int(0), stmt.value().column_int(1) != 0,
                              stmt.value().column_blob(2)});
  }
}

// Steps a statement that returns no rows.
Status run(Statement &stmt) {
  // One step is enough: SQLite carries a plain INSERT or UPDATE through to its end in a single
  // step.
  auto done = stmt.step();
  if (!done.ok())
    return done.error();
  return ok();
}

// Creates the bookkeeping table and refuses a history this build cannot continue.
Status check_history(const Connection &connection, const std::vector<Migration> &migrations) {
  auto tx = Transaction::begin_immediate(connection);
  if (!tx.ok())
    return tx.error();
  auto created = connection.exec_script(bookkeeping_sql(
      "CREATE TABLE IF NOT EXISTS ", " (version BIGINT PRIMARY KEY, description TEXT NOT NULL,"
                                     " installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,"
                                     " success BOOLEAN NOT NULL, checksum BLOB NOT NULL,"
                                     " execution_time BIGINT NOT NULL)"));
  if (!created.ok())
    return created.error();
  auto applied = read_applied(connection);
  if (!applied.ok())
    return applied.error();
  // A failed row outranks a missing version: with 1 gone from the list and 2 recorded as failed,
  // the error names 2.
  for (const Applied &a : applied.value())
    if (!a.success)
      return partially_applied(a.version);
  for (const Applied &a : applied.value()) {
    // Checked in one direction only. Records 1, 2, 3 against a list of 1, 2 are refused for 3;
    // records 1, 3 against a list of 1, 2, 3 pass, and 2 is then applied after 3.
    bool known = std::any_of(migrations.begin(), migrations.end(),
                             [&](const Migration &m) { return m.version == a.version; });
    if (!known)
      return missing(a.version);
  }
  return tx.value().commit();
}

// Applies one migration unless it is already recorded; the read and the write share one
// immediate transaction, so a process that waited for another's migration sees it recorded.
Status apply_one(const Connection &connection, const Migration &migration) {
  const std::string checksum = sha384(migration.sql);
  auto tx = Transaction::begin_immediate(connection);
  if (!tx.ok())
    return tx.error();
  // Taken once the transaction has begun, so waiting for another process's lock is not counted.
  auto started = std::chrono::steady_clock::now();

  auto applied = read_applied(connection);
  if (!applied.ok())
    return applied.error();
  for (const Applied &a : applied.value()) {
    // A version listed twice meets its own row here: the second passes if its text is the same and
    // is refused as modified if not.
    if (a.version != migration.version)
      continue;
    if (!a.success)
      return partially_applied(a.version);
    if (a.checksum != checksum)
      return modified(a.version);
    return ok(); // recorded and unchanged; the transaction only read
  }

  // Runs inside the open transaction, where SQLite refuses another BEGIN, so a script must not
  // start one itself.
  if (auto status = connection.exec_script(migration.sql); !status.ok())
    return Error{"migration " + std::to_string(migration.version) +
                 " failed: " + status.error().text};
  // The time is not known before the commit, so -1 holds its place.
  auto insert = Statement::prepare(
      connection, bookkeeping_sql("INSERT INTO ", " (version, description, success, checksum,"
                                                  " execution_time) VALUES (?, ?, 1, ?, -1)"));
  if (!insert.ok())
    return insert.error();
  Statement &row = insert.value();
  if (auto s = row.bind(1, migration.version); !s.ok())
    return s.error();
  if (auto s = row.bind(2, migration.description); !s.ok())
    return s.error();
  if (auto s = row.bind_blob(3, checksum); !s.ok())
    return s.error();
  if (auto s = run(row); !s.ok())
    return s.error();
  if (auto s = tx.value().commit(); !s.ok())
    return s.error();

  // Measured after the commit so as to include it, hence a second statement outside the
  // transaction. If that one fails, the migration stays recorded with -1.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
  auto update = Statement::prepare(
      connection, bookkeeping_sql("UPDATE ", " SET execution_time = ? WHERE version = ?"));
  if (!update.ok())
    return update.error();
  if (auto s = update.value().bind(1, static_cast<std::int64_t>(elapsed)); !s.ok())
    return s.error();
  if (auto s = update.value().bind(2, migration.version); !s.ok())
    return s.error();
  return run(update.value());
}

} // namespace

// Covers every byte of the script, so changing even a space or an SQL comment in an applied
// migration makes apply_one refuse it.
std::string sha384(const std::string &text) {
  std::unique_ptr<GChecksum, glib::Deleter<GChecksum, g_checksum_free>> checksum{
      g_checksum_new(G_CHECKSUM_SHA384)};
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar *>(text.data()),
                    static_cast<gssize>(text.size()));
  std::string digest(48, '\0');
  // Passed in as the room available, and set by the call to the number of bytes written.
  gsize size = digest.size();
  g_checksum_get_digest(checksum.get(), reinterpret_cast<guint8 *>(digest.data()), &size);
  digest.resize(size);
  return digest;
}

Status apply_migrations(const Connection &connection, std::vector<Migration> migrations) {
  std::sort(migrations.begin(), migrations.end(),
            [](const Migration &a, const Migration &b) { return a.version < b.version; });
  if (auto status = check_history(connection, migrations); !status.ok())
    return status;
  for (const Migration &migration : migrations)
    if (auto status = apply_one(connection, migration); !status.ok())
      return status;
  return ok();
}

} // namespace host::sql
