#include "bridge/router.h"

#include "bridge/acl.h"
#include "bridge/dispatcher.h"

namespace host::bridge {

void Router::add(std::string name, Handler handler) {
  m_services.insert_or_assign(std::move(name), std::move(handler));
}

void Router::call(std::string_view window, std::string_view name, const json &args,
                  Reply reply) const {
  if (name.starts_with("plugin:")) {
    if (!is_allowed(window, name))
      return reply(Error{not_allowed_text(name)});
    auto it = m_services.find(name);
    if (it == m_services.end())
      return reply(Error{not_found_text(name)});
    it->second(Args{name, args}, std::move(reply));
    return;
  }
  if (!dispatch(name, args, reply))
    reply(Error{not_found_text(name)});
}

} // namespace host::bridge
