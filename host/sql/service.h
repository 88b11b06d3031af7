// The SQL service the page reaches as plugin:sql|load, |execute, |select and |close.
#pragma once
#include "bridge/router.h"

#include <string>

namespace host::sql {

// Registers the service's commands; databases live in the configuration directory named by
// `app_id`. Nothing is opened until the page loads a database.
void register_commands(bridge::Router &router, const std::string &app_id);

// Closes every open database; called once when the program exits.
void close_all() noexcept;

} // namespace host::sql
