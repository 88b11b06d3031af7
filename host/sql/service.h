// The SQL service of the running program, which the page reaches as plugin:sql|load, |execute,
// |select and |close.
#pragma once
#include "sql/database_service.h"

#include <memory>
#include <string>

namespace host::sql {

// The process's service, with the built-in migrations for the page's database; databases live in
// the configuration directory named by `app_id`. Nothing is opened until the page loads one.
// Its commands are sql::commands (sql/commands.h).
std::shared_ptr<DatabaseService> start(const std::string &app_id);

// Closes every open database; called once when the program exits.
void close_all() noexcept;

} // namespace host::sql
