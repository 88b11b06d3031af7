// The command registry. Each module describes its commands in one table (name, argument reader,
// handler, the window that may call it, the kind of answer); the program adds every module's
// table to one Router, which routes each page call and is also the allow-list.
#pragma once
#include "bridge/args.h"
#include "bridge/reply.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::bridge {

// Runs one call: reads its arguments, then answers `reply` exactly once, now or later.
using Handler = std::function<void(const Args &, Reply)>;

// Who may call a command: every page the host loads, or only the window with this label.
inline constexpr std::string_view kAnyWindow = "*";

// What a command answers with, in the words the page's command map uses for its result types.
enum class Answer {
  null,           // null
  boolean,        // true or false
  boolean_or_null,
  text,           // a JSON string
  text_or_null,
  json,           // any JSON value
  rows,           // an array of objects, one member per column (shape "arrays": the names, then
                  // one array of values a row)
  counts,         // [rows affected, last inserted row id]
  batch,          // {"ran": count, "refused": null or {"index": count, "error": text}}
  oauth_callback, // {"code": text or null, "state": text or null}
};
std::string_view answer_name(Answer answer) noexcept;

struct Command {
  std::string name;
  Handler run;
  std::string window{kAnyWindow};
  Answer answer = Answer::null;
};

// A table row from an argument reader, `Result<T>(const Args &)`, and a handler,
// `void(T, Reply)`. A call whose arguments cannot be read fails with the reader's text and the
// handler never runs.
template <typename Read, typename Run>
Command command(std::string name, Read read, Run run, std::string_view window, Answer answer) {
  Handler handler = [read = std::move(read), run = std::move(run)](const Args &args, Reply reply) {
    auto parsed = read(args);
    if (!parsed.ok())
      return reply(parsed.error());
    run(std::move(parsed).value(), std::move(reply));
  };
  return Command{std::move(name), std::move(handler), std::string{window}, answer};
}

// The reader of a command that takes no arguments (whatever the page sends is ignored).
struct NoArgs {};
inline Result<NoArgs> no_args(const Args &) { return NoArgs{}; }

// "Command {name} not allowed by ACL"
std::string not_allowed_text(std::string_view name);
// "Command {name} not found"
std::string not_found_text(std::string_view name);

class Router {
public:
  // Adds a module's table. A name registered twice is a programming error and throws
  // std::logic_error, so it shows at start-up rather than as a command that silently changed.
  void add(std::vector<Command> table);

  // Routes one call from the window `window` and answers `reply` exactly once, now or later.
  // A platform service's command ("plugin:…") that is not granted to the window fails with
  // not_allowed_text, any other unknown name with not_found_text.
  void call(std::string_view window, std::string_view name, const json &args, Reply reply) const;

  // The allow-list: true when a command named `name` exists and `window` may call it.
  bool is_allowed(std::string_view window, std::string_view name) const;

  // Every registered command, by name.
  const std::map<std::string, Command, std::less<>> &commands() const noexcept {
    return m_commands;
  }

private:
  std::map<std::string, Command, std::less<>> m_commands;
};

} // namespace host::bridge
