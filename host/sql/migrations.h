// The schema's migrations and the run that brings a database file up to date with them.
#pragma once
#include "sql/connection.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::sql {

struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;
};

// The migrations compiled in from host/migrations, in file order.
std::vector<Migration> builtin_migrations();

// The table where a database records the migrations applied to it.
inline constexpr const char *kBookkeepingTable = "_stillvane_migrations";

// The SHA-384 digest of `text`, as raw bytes.
std::string sha384(const std::string &text);

// Applies every migration of `migrations` not yet recorded in the file, each in its own
// BEGIN IMMEDIATE transaction, so two processes starting together cannot both apply one.
// Fails, applying nothing more, when the recorded history does not match the list.
Status apply_migrations(const Connection &connection, std::vector<Migration> migrations);

} // namespace host::sql
