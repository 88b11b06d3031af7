// The page-facing commands over a DatabaseService, split from service.h so tests can route
// calls to a service whose files live in a directory of their own.
#pragma once
#include "bridge/router.h"
#include "sql/database_service.h"

#include <functional>
#include <memory>
#include <vector>

namespace host::sql {

// The URL the page loads its one database by.
inline constexpr const char *kDatabaseUrl = "sqlite:stillvane.db";

// plugin:sql|load, |execute, |execute_batch, |select and |close over `service`, for the window
// `main`. Arguments are read on the calling thread; every statement then runs on one background
// thread, in arrival order.
std::vector<bridge::Command> commands(std::shared_ptr<DatabaseService> service);

// Runs `job` on the SQL thread after everything queued before it, and waits for it.
void run_on_sql_thread(std::function<void()> job);

} // namespace host::sql
