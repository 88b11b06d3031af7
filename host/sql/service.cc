#include "sql/service.h"

#include "sql/commands.h"
#include "util/glib_ptr.h"
#include "util/serial_worker.h"

#include <glib.h>

#include <future>
#include <limits>

namespace host::sql {
namespace {

// One thread for every statement of the process: calls run in the order they arrive, and each
// database is touched by one thread through its one connection.
SerialWorker &worker() {
  static SerialWorker instance;
  return instance;
}

std::shared_ptr<DatabaseService> &process_service() {
  static std::shared_ptr<DatabaseService> instance;
  return instance;
}

// The page sends texts and nulls; numbers and booleans bind as SQL's own kinds.
Result<std::vector<Value>> read_values(const bridge::Args &args) {
  auto array = args.array("values");
  if (!array.ok())
    return array.error();
  std::vector<Value> values;
  values.reserve(array.value().size());
  for (const json &v : array.value()) {
    if (v.is_null())
      values.emplace_back(std::monostate{});
    else if (v.is_string())
      values.emplace_back(v.get<std::string>());
    else if (v.is_boolean())
      values.emplace_back(std::int64_t{v.get<bool>() ? 1 : 0});
    else if (v.is_number_unsigned() &&
             v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      values.emplace_back(v.get<double>());
    else if (v.is_number_integer())
      values.emplace_back(v.get<std::int64_t>());
    else if (v.is_number_float())
      values.emplace_back(v.get<double>());
    else
      return Error{bridge::args_error(args.command(), "values",
                                      invalid_type(v, "a string, number, boolean or null"))};
  }
  return values;
}

struct Call {
  std::string db;
  std::string query;
  std::vector<Value> values;
};

Result<Call> read_call(const bridge::Args &args) {
  auto db = args.text("db");
  if (!db.ok())
    return db.error();
  auto query = args.text("query");
  if (!query.ok())
    return query.error();
  auto values = read_values(args);
  if (!values.ok())
    return values.error();
  return Call{std::move(db).value(), std::move(query).value(), std::move(values).value()};
}

} // namespace

void run_on_sql_thread(std::function<void()> job) {
  std::promise<void> done;
  worker().push([&] {
    try {
      job();
    } catch (...) {
      g_critical("a job on the SQL thread threw");
    }
    done.set_value();
  });
  done.get_future().wait();
}

void register_commands(bridge::Router &router, std::shared_ptr<DatabaseService> service) {
  router.add("plugin:sql|load", [service](const bridge::Args &args, bridge::Reply reply) {
    auto db = args.text("db");
    if (!db.ok())
      return reply(db.error());
    worker().push([service, db = std::move(db).value(), reply] {
      auto loaded = service->load(db);
      loaded.ok() ? reply(json(loaded.value())) : reply(loaded.error());
    });
  });
  router.add("plugin:sql|execute", [service](const bridge::Args &args, bridge::Reply reply) {
    auto call = read_call(args);
    if (!call.ok())
      return reply(call.error());
    worker().push([service, call = std::move(call).value(), reply] {
      auto done = service->execute(call.db, call.query, call.values);
      done.ok() ? reply(json::array({done.value().rows_affected, done.value().last_insert_id}))
                : reply(done.error());
    });
  });
  router.add("plugin:sql|select", [service](const bridge::Args &args, bridge::Reply reply) {
    auto call = read_call(args);
    if (!call.ok())
      return reply(call.error());
    worker().push([service, call = std::move(call).value(), reply] {
      // Written as JSON text straight from SQLite's values: building json objects for every
      // row and then writing them out took most of the time of a large list.
      auto rows = service->select_json(call.db, call.query, call.values);
      rows.ok() ? reply(bridge::RawJson{std::move(rows).value()}) : reply(rows.error());
    });
  });
  router.add("plugin:sql|close", [service](const bridge::Args &args, bridge::Reply reply) {
    auto db = args.text("db");
    if (!db.ok())
      return reply(db.error());
    worker().push([service, db = std::move(db).value(), reply] {
      auto closed = service->close(db);
      closed.ok() ? reply(json(nullptr)) : reply(closed.error());
    });
  });
}

void register_commands(bridge::Router &router, const std::string &app_id) {
  auto service = std::make_shared<DatabaseService>(
      glib::take_string(g_build_filename(g_get_user_config_dir(), app_id.c_str(), nullptr)).get());
  service->register_migrations(kDatabaseUrl, builtin_migrations());
  process_service() = service;
  register_commands(router, std::move(service));
}

void close_all() noexcept {
  try {
    if (auto service = std::exchange(process_service(), nullptr))
      run_on_sql_thread([&] { service->close_all(); });
  } catch (...) {
    g_critical("closing the databases failed");
  }
}

} // namespace host::sql
