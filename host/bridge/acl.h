// Which platform-service commands a window may call.
#pragma once
#include <string>
#include <string_view>

namespace host::bridge {

// True when the packaged allow-list grants `command` ("plugin:…") to the window `label`.
bool is_allowed(std::string_view label, std::string_view command) noexcept;

// "Command {name} not allowed by ACL"
inline std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}
// "Command {name} not found"
inline std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

} // namespace host::bridge
