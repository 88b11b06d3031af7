#include "bridge/acl.h"

#include <algorithm>
#include <array>
#include <string>

namespace host::bridge {
namespace {

struct Grant {
  std::string_view label;
  std::string_view command;
};

// Exactly what the page uses, all for the one window. The URL opener's own patterns are checked
// by the opener itself.
constexpr std::array kGrants{
    Grant{"main", "plugin:sql|load"},
    Grant{"main", "plugin:sql|execute"},
    Grant{"main", "plugin:sql|select"},
    Grant{"main", "plugin:sql|close"},
    Grant{"main", "plugin:opener|open_url"},
    Grant{"main", "plugin:notification|is_permission_granted"},
    Grant{"main", "plugin:notification|request_permission"},
    Grant{"main", "plugin:notification|notify"},
};

} // namespace

bool is_allowed(std::string_view label, std::string_view command) noexcept {
  return std::ranges::any_of(
      kGrants, [&](const Grant &g) { return g.label == label && g.command == command; });
}

} // namespace host::bridge
