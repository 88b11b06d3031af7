// Routes one page call: platform-service commands through the allow-list to their service,
// everything else to the own-command dispatcher.
#pragma once
#include "bridge/args.h"
#include "bridge/reply.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace host::bridge {

using Handler = std::function<void(const Args &, Reply)>;

class Router {
public:
  // Registers a platform service's command under its full name, e.g. "plugin:sql|load".
  void add(std::string name, Handler handler);

  // Answers `reply` exactly once, now or later.
  void call(std::string_view window, std::string_view name, const json &args, Reply reply) const;

private:
  std::map<std::string, Handler, std::less<>> m_services;
};

} // namespace host::bridge
