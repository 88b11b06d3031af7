/*
 * Keeps the commands in a map ordered by name and uses that one map for both permission and
 * routing. add() fills it from the modules' tables; call() asks is_allowed() first and either
 * answers with a refusal or hands the reply to the command's handler.
 */
#include "bridge/router.h"

#include <stdexcept>

namespace host::bridge {

std::string_view answer_name(Answer answer) noexcept {
  switch (answer) {
  case Answer::null: return "null";
  case Answer::boolean: return "boolean";
  case Answer::boolean_or_null: return "boolean|null";
  case Answer::text: return "string";
  case Answer::text_or_null: return "string|null";
  case Answer::json: return "json";
  case Answer::rows: return "rows";
  case Answer::counts: return "counts";
  case Answer::batch: return "BatchResult";
  case Answer::oauth_callback: return "OAuthCallback";
  }
  return "?";
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void Router::add(std::vector<Command> table) {
  for (auto &row : table) {
    // Copied because the row moves into the map in the next statement, while the name serves as
    // key and error text.
    std::string name = row.name;
    if (!m_commands.try_emplace(name, std::move(row)).second)
      throw std::logic_error("command registered twice: " + name);
  }
}

bool Router::is_allowed(std::string_view window, std::string_view name) const {
  auto it = m_commands.find(name);
  return it != m_commands.end() &&
         (it->second.window == kAnyWindow || it->second.window == window);
}

void Router::call(std::string_view window, std::string_view name, const json &args,
                  Reply reply) const {
  if (!is_allowed(window, name)) {
    // A service's name is refused by the allow-list whether or not the service exists; so is a
    // known command that is bound to another window.
    bool service_kind = name.starts_with("plugin:") || m_commands.contains(name);
    return reply(Error{service_kind ? not_allowed_text(name) : not_found_text(name)});
  }
  // The lookup cannot miss, since is_allowed() has just found the name. Args only refers to the
  // caller's name and JSON, so a handler that answers later must take copies.
  m_commands.find(name)->second.run(Args{name, args}, std::move(reply));
}

} // namespace host::bridge
