#include "sql/database_service.h"

#include "util/internal_error.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace host::sql {
namespace {

constexpr std::string_view kScheme = "sqlite:";

// A long answer is written a part of about this size at a time (see Writer::cut).
constexpr std::size_t kAnswerPart = 1024 * 1024;
// A piece of an answer handed on while it is read: small enough that the page starts on it
// soon, large enough that the pieces cost little each.
constexpr std::size_t kHandedPart = 128 * 1024;
// The rows of a piece come as lines of about this size (see select_json).
constexpr std::size_t kHandedLine = 4 * 1024;
constexpr std::size_t kPreparedStatements = 16;

Error not_loaded(std::string_view db) {
  return Error{"database " + std::string{db} + " is not loaded"};
}

Status bind_all(Statement &s, const std::vector<Value> &values) {
  if (static_cast<std::size_t>(s.parameter_count()) != values.size())
    return Error{"the query has " + std::to_string(s.parameter_count()) + " placeholders but " +
                 std::to_string(values.size()) + " values were given"};
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto bound = s.bind(static_cast<int>(i) + 1, values[i]); !bound.ok())
      return bound.error();
  return ok();
}

} // namespace

Result<std::string> resolve_database_path(const std::string &directory, std::string_view url) {
  std::string_view name = url.substr(url.starts_with(kScheme) ? kScheme.size() : 0);
  bool plain = url.starts_with(kScheme) && !name.empty() &&
               name.find('/') == std::string_view::npos &&
               name.find("..") == std::string_view::npos &&
               name.find('\0') == std::string_view::npos && name != ".";
  if (!plain)
    return Error{"invalid database url " + std::string{url} +
                 ": expected sqlite: followed by a file name"};
  std::string path = directory;
  path.append("/").append(name);
  return path;
}

void DatabaseService::register_migrations(std::string url, std::vector<Migration> migrations) {
  m_pending.insert_or_assign(std::move(url), std::move(migrations));
}

// Each public call answers a failure of its own: an exception in it (out of memory, a fault in
// the code) becomes the internal failure instead of leaving the page's call to the SQL thread.
Result<std::string> DatabaseService::load(const std::string &url) try {
  auto path = resolve_database_path(m_directory, url);
  if (!path.ok())
    return path.error();
  if (auto failed = m_failed.find(url); failed != m_failed.end())
    return failed->second;
  if (m_open.contains(url))
    return url;

  if (g_mkdir_with_parents(m_directory.c_str(), 0700) != 0) {
    int error = errno;
    return Error{"could not create the configuration directory " + m_directory + ": " +
                 g_strerror(error)};
  }
  auto connection = Connection::open(path.value());
  if (!connection.ok())
    return connection.error();

  // Taken out on the first load whatever its outcome: a failed migration is not retried.
  if (auto pending = m_pending.extract(url)) {
    Status status = ok();
    try {
      fault::point("sql.migrate");
      status = apply_migrations(connection.value(), std::move(pending.mapped()));
    } catch (...) {
      // The list is gone: a later load must fail too rather than open the database unmigrated.
      status = internal_error("sql: migrating a database");
    }
    if (!status.ok()) {
      m_failed.emplace(url, status.error());
      return status.error();
    }
  }
  m_open.emplace(url, std::move(connection).value());
  return url;
} catch (...) {
  return internal_error("sql: loading a database");
}

// Hands a statement back to the kept ones when the call is done with it, whatever the outcome.
class DatabaseService::GiveBack {
public:
  GiveBack(DatabaseService &service, const std::string &db, std::string_view query, Statement &statement)
      : m_service{service}, m_db{db}, m_query{query}, m_statement{statement} {}
  GiveBack(const GiveBack &) = delete;
  GiveBack &operator=(const GiveBack &) = delete;
  ~GiveBack() { m_service.give_back(m_db, m_query, std::move(m_statement)); }

private:
  DatabaseService &m_service;
  const std::string &m_db;
  std::string_view m_query;
  Statement &m_statement;
};

void DatabaseService::give_back(const std::string &db, std::string_view query, Statement statement) noexcept {
  if (statement.empty() || !m_open.contains(db))
    return;
  statement.reset();
  auto &kept = m_prepared[db];
  kept.emplace_front(std::string{query}, std::move(statement));
  if (kept.size() > kPreparedStatements)
    kept.pop_back();
}

Result<Statement> DatabaseService::statement_for(const std::string &db, std::string_view query) {
  auto it = m_open.find(db);
  if (it == m_open.end())
    return not_loaded(db);
  const Connection &connection = it->second;
  fault::point("sql.statement");

  std::optional<Statement> statement;
  if (auto kept = m_prepared.find(db); kept != m_prepared.end()) {
    auto &list = kept->second;
    auto found = std::ranges::find(list, query, &std::pair<std::string, Statement>::first);
    if (found != list.end()) {
      statement.emplace(std::move(found->second));
      list.erase(found);
    }
  }

  if (!statement) {
    std::string_view rest;
    auto fresh = Statement::prepare(connection, query, &rest);
    if (!fresh.ok())
      return fresh.error();
    if (fresh.value().empty())
      return Error{"the query holds no SQL statement"};
    // A second statement appended to a query must never run. Preparing the rest only compiles
    // it: nothing is left but white space and comments exactly when it prepares to nothing.
    while (!rest.empty()) {
      std::string_view after;
      auto next = Statement::prepare(connection, rest, &after);
      if (!next.ok() || !next.value().empty() || after.size() >= rest.size())
        return Error{"the query holds more than one SQL statement; send one statement per call"};
      rest = after;
    }
    statement.emplace(std::move(fresh).value());
  }
  return std::move(*statement);
}

Result<Statement> DatabaseService::prepare(const std::string &db, std::string_view query,
                                           const std::vector<Value> &values) {
  auto statement = statement_for(db, query);
  if (!statement.ok())
    return statement.error();
  if (auto bound = bind_all(statement.value(), values); !bound.ok()) {
    give_back(db, query, std::move(statement).value());
    return bound.error();
  }
  return statement;
}

Result<ExecuteResult> DatabaseService::execute(const std::string &db, std::string_view query,
                                               const std::vector<Value> &values) try {
  auto stmt = prepare(db, query, values);
  if (!stmt.ok())
    return stmt.error();
  GiveBack back{*this, db, query, stmt.value()};
  sqlite3 *handle = m_open.find(db)->second.handle();
  const auto changes_before = sqlite3_total_changes64(handle);
  for (;;) {
    auto row = stmt.value().step();
    if (!row.ok())
      return row.error();
    if (!row.value())
      break;
  }
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, so a statement that
  // changed nothing (DDL, a SELECT) would otherwise report an earlier statement's count.
  const bool changed = sqlite3_total_changes64(handle) != changes_before;
  return ExecuteResult{changed ? sqlite3_changes64(handle) : 0, sqlite3_last_insert_rowid(handle)};
} catch (...) {
  return internal_error("sql: running a statement");
}

Result<BatchResult> DatabaseService::execute_batch(const std::string &db, std::string_view query,
                                                   const std::vector<std::vector<Value>> &value_lists) try {
  auto stmt = statement_for(db, query);
  if (!stmt.ok())
    return stmt.error();
  GiveBack back{*this, db, query, stmt.value()};
  Statement &s = stmt.value();
  BatchResult result;
  if (value_lists.empty())
    return result;

  const Connection &connection = m_open.find(db)->second;
  auto tx = Transaction::begin_immediate(connection);
  if (!tx.ok())
    return tx.error();
  for (const std::vector<Value> &values : value_lists) {
    Status ran = bind_all(s, values);
    while (ran.ok()) {
      auto row = s.step();
      if (!row.ok())
        ran = row.error();
      else if (!row.value())
        break;
    }
    s.reset();
    if (!ran.ok()) {
      result.refused = ran.error();
      break;
    }
    ++result.ran;
  }
  // A refusal normally undoes only the refused statement. A few failures (a full disk, an I/O
  // error) end the whole transaction: then nothing before it was kept either.
  if (sqlite3_get_autocommit(connection.handle()))
    return result.refused ? *result.refused : Error{"the transaction ended before its commit"};
  if (auto committed = tx.value().commit(); !committed.ok())
    return committed.error();
  return result;
} catch (...) {
  return internal_error("sql: running a statement");
}

Result<std::string> DatabaseService::select_json(const std::string &db, std::string_view query,
                                                 const std::vector<Value> &values,
                                                 AnswerParts *parts, RowShape shape) try {
  auto stmt = prepare(db, query, values);
  if (!stmt.ok())
    return stmt.error();
  GiveBack back{*this, db, query, stmt.value()};
  Statement &s = stmt.value();

  // Each member's text up to its value ("name": or ,"name":) and the column it takes. Read at
  // the first row: a kept statement learns of a changed table only when it runs.
  struct Member {
    std::string name;
    json_text::Writer prefix;
    int column;
  };
  std::vector<Member> members;
  auto read_members = [&]() -> Status {
    for (int col = 0; col < s.column_count(); ++col) {
      const char *name = s.column_name(col);
      if (!name)
        return Error{"out of memory"};
      auto same = std::ranges::find(members, std::string_view{name}, &Member::name);
      if (same != members.end()) {
        same->column = col;
        continue;
      }
      json_text::Writer prefix;
      if (!members.empty())
        prefix.raw(',');
      prefix.string(name);
      prefix.raw(':');
      members.push_back(Member{name, std::move(prefix), col});
    }
    return ok();
  };

  json_text::Writer out;
  const bool objects = shape == RowShape::objects;
  // With RowShape::arrays, the names once, ahead of the rows.
  auto write_names = [&]() -> Status {
    out.raw('[');
    for (int col = 0; col < s.column_count(); ++col) {
      const char *name = s.column_name(col);
      if (!name)
        return Error{"out of memory"};
      if (col > 0)
        out.raw(',');
      out.string(name);
    }
    out.raw(']');
    return ok();
  };
  auto write_row = [&] {
    if (objects) {
      for (const Member &m : members) {
        out.append(m.prefix);
        s.write_column_json(m.column, out);
      }
      out.raw('}');
      return;
    }
    for (int col = 0; col < s.column_count(); ++col) {
      if (col > 0)
        out.raw(',');
      s.write_column_json(col, out);
    }
    out.raw(']');
  };

  bool may_hand = parts != nullptr;
  bool handing = false; // the text goes to `parts`
  auto hand_on = [&] { return parts->part(out.take_part_for_page()); };
  const Error stopped{"the page stopped reading the answer"};
  std::size_t line_bytes = 0;
  out.raw('[');
  for (bool first = true;; first = false) {
    auto row = s.step();
    if (!row.ok())
      return row.error();
    if (!row.value())
      break;
    if (first)
      if (auto read = objects ? read_members() : write_names(); !read.ok())
        return read.error();
    // Handed on in pieces, the rows come as lines of a few kB, each line a JSON array of its own:
    // the page parses each line as it comes, most of them in place in the text it has read.
    if (first && objects)
      out.raw('{');
    else if (handing && line_bytes >= kHandedLine) {
      out.raw(objects ? "]\n[{" : "]\n[[");
      line_bytes = 0;
    } else
      out.raw(objects ? ",{" : ",[");
    const std::size_t row_start = out.text().size();
    write_row();
    line_bytes += out.text().size() - row_start;
    if (handing) {
      if (out.text().size() >= kHandedPart && !hand_on())
        return stopped;
    } else if (may_hand && out.text().size() >= kPartsFrom) {
      may_hand = false; // asked once: a caller that declines takes the whole text
      handing = parts->begin();
      if (handing && !hand_on())
        return stopped;
    }
    if (!handing && out.text().size() >= kAnswerPart)
      out.cut();
  }
  out.raw(']');
  if (handing) {
    if (!hand_on())
      return stopped;
    return std::string{}; // all of it went to `parts`
  }
  return std::move(out).take_for_page();
} catch (...) {
  return internal_error("sql: running a select");
}

Status DatabaseService::close(const std::string &db) try {
  auto it = m_open.find(db);
  if (it == m_open.end())
    return not_loaded(db);
  m_prepared.erase(db);
  m_open.erase(it);
  return ok();
} catch (...) {
  return internal_error("sql: closing a database");
}

} // namespace host::sql
