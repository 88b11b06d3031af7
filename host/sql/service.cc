#include "sql/service.h"

#include "bridge/streamed_answer.h"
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
Result<std::vector<Value>> read_values(const bridge::Args &args, const json &array) {
  std::vector<Value> values;
  values.reserve(array.size());
  for (const json &v : array) {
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

Result<std::vector<Value>> read_values(const bridge::Args &args) {
  auto array = args.array("values");
  if (!array.ok())
    return array.error();
  return read_values(args, array.value());
}

// The database and the statement every call that runs one names.
struct Statement {
  std::string db;
  std::string query;
};

Result<Statement> read_statement(const bridge::Args &args) {
  auto db = args.text("db");
  if (!db.ok())
    return db.error();
  auto query = args.text("query");
  if (!query.ok())
    return query.error();
  return Statement{std::move(db).value(), std::move(query).value()};
}

struct Call {
  std::string db;
  std::string query;
  std::vector<Value> values;
};

Result<Call> read_call(const bridge::Args &args) {
  auto statement = read_statement(args);
  if (!statement.ok())
    return statement.error();
  auto values = read_values(args);
  if (!values.ok())
    return values.error();
  auto [db, query] = std::move(statement).value();
  return Call{std::move(db), std::move(query), std::move(values).value()};
}

// A select: a statement, and how its rows are written.
struct SelectCall {
  Call call;
  RowShape shape = RowShape::objects;
};

// `shape`: "objects" (the default, also for null or a missing member) or "arrays".
Result<SelectCall> read_select_call(const bridge::Args &args) {
  auto call = read_call(args);
  if (!call.ok())
    return call.error();
  auto shape = args.optional_text("shape");
  if (!shape.ok())
    return shape.error();
  SelectCall select{std::move(call).value()};
  if (shape.value() && *shape.value() == "arrays")
    select.shape = RowShape::arrays;
  else if (shape.value() && *shape.value() != "objects")
    return Error{bridge::args_error(args.command(), "shape", "expected \"objects\" or \"arrays\"")};
  return select;
}

// One statement and a list of value lists, one per run of it.
struct BatchCall {
  std::string db;
  std::string query;
  std::vector<std::vector<Value>> value_lists;
};

Result<BatchCall> read_batch_call(const bridge::Args &args) {
  auto statement = read_statement(args);
  if (!statement.ok())
    return statement.error();
  auto lists = args.array("values");
  if (!lists.ok())
    return lists.error();
  std::vector<std::vector<Value>> value_lists;
  value_lists.reserve(lists.value().size());
  for (const json &list : lists.value()) {
    if (!list.is_array())
      return Error{bridge::args_error(args.command(), "values", invalid_type(list, "a list of values"))};
    auto values = read_values(args, list);
    if (!values.ok())
      return values.error();
    value_lists.push_back(std::move(values).value());
  }
  auto [db, query] = std::move(statement).value();
  return BatchCall{std::move(db), std::move(query), std::move(value_lists)};
}

json batch_answer(const BatchResult &result) {
  json refused = nullptr;
  if (result.refused)
    refused = {{"index", result.ran}, {"error", result.refused->text}};
  return {{"ran", result.ran}, {"refused", std::move(refused)}};
}

// A select's long answer, handed to the page through a fetch while the rows are read: the page's
// call is answered with the fetch's URL at begin(), and the body is the rows as lines, each line
// a JSON array of some of them in order, followed by a NUL and the failure text, empty when the
// statement ran to its end. JSON text never holds a line break or a NUL of its own, so the page
// finds each line, the end of the rows and the outcome in one look.
class FetchedAnswer final : public AnswerParts {
public:
  explicit FetchedAnswer(bridge::Reply reply) : m_reply{std::move(reply)} {}

  bool begin() override {
    if (!m_reply.takes_raw())
      return false;
    auto opened = bridge::open_answer();
    if (!opened.ok())
      return false; // answered whole instead
    m_writer = std::move(opened.value().writer);
    m_reply(bridge::AnswerAt{std::move(opened.value().url)});
    return true;
  }
  bool part(std::string_view text) override { return m_writer->write(text); }

  bool begun() const { return m_writer != nullptr; }
  // Ends the body with the outcome, then the body itself.
  void end(std::string_view failure) {
    std::string tail(1, '\0');
    tail.append(failure);
    m_writer->write(tail);
    m_writer.reset();
  }

private:
  bridge::Reply m_reply;
  std::unique_ptr<bridge::AnswerWriter> m_writer;
};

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

std::vector<bridge::Command> commands(std::shared_ptr<DatabaseService> service) {
  auto read_db = [](const bridge::Args &args) { return args.text("db"); };
  auto load = [service](std::string db, bridge::Reply reply) {
    worker().push([service, db = std::move(db), reply] {
      auto loaded = service->load(db);
      loaded.ok() ? reply(json(loaded.value())) : reply(loaded.error());
    });
  };
  auto execute = [service](Call call, bridge::Reply reply) {
    worker().push([service, call = std::move(call), reply] {
      auto done = service->execute(call.db, call.query, call.values);
      done.ok() ? reply(json::array({done.value().rows_affected, done.value().last_insert_id}))
                : reply(done.error());
    });
  };
  // A refused run is part of the answer, not a failure of the call: the runs before it are
  // written, and the page needs to know which one was refused and why.
  auto execute_batch = [service](BatchCall call, bridge::Reply reply) {
    worker().push([service, call = std::move(call), reply] {
      auto done = service->execute_batch(call.db, call.query, call.value_lists);
      done.ok() ? reply(batch_answer(done.value())) : reply(done.error());
    });
  };
  auto select = [service](SelectCall select, bridge::Reply reply) {
    worker().push([service, select = std::move(select), reply] {
      const Call &call = select.call;
      // Written as JSON text straight from SQLite's values: building json objects for every
      // row and then writing them out took most of the time of a large list.
      // A long one goes by a fetch of its own, written as it is read.
      FetchedAnswer fetched{reply};
      auto rows = service->select_json(call.db, call.query, call.values, &fetched, select.shape);
      if (fetched.begun())
        return fetched.end(rows.ok() ? std::string_view{} : std::string_view{rows.error().text});
      rows.ok() ? reply(bridge::RawJson{std::move(rows).value()}) : reply(rows.error());
    });
  };
  auto close = [service](std::string db, bridge::Reply reply) {
    worker().push([service, db = std::move(db), reply] {
      auto closed = service->close(db);
      closed.ok() ? reply(json(nullptr)) : reply(closed.error());
    });
  };
  using bridge::Answer, bridge::command;
  return {
      command("plugin:sql|load", read_db, load, "main", Answer::text),
      command("plugin:sql|execute", read_call, execute, "main", Answer::counts),
      command("plugin:sql|execute_batch", read_batch_call, execute_batch, "main", Answer::batch),
      command("plugin:sql|select", read_select_call, select, "main", Answer::rows),
      command("plugin:sql|close", read_db, close, "main", Answer::null),
  };
}

std::shared_ptr<DatabaseService> start(const std::string &app_id) {
  auto service = std::make_shared<DatabaseService>(
      glib::take_string(g_build_filename(g_get_user_config_dir(), app_id.c_str(), nullptr)).get());
  service->register_migrations(kDatabaseUrl, builtin_migrations());
  process_service() = service;
  return service;
}

void close_all() noexcept {
  try {
    // A long answer still being written would hold the SQL thread until the page read it, and
    // no page reads it now.
    bridge::abandon_answers();
    if (auto service = std::exchange(process_service(), nullptr))
      run_on_sql_thread([&] { service->close_all(); });
  } catch (...) {
    g_critical("closing the databases failed");
  }
}

} // namespace host::sql
