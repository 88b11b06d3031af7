#include "oauth_callback/commands.h"

#include "oauth_callback/oauth_callback.h"

namespace host::oauth_callback {
namespace {

constexpr std::chrono::seconds kRedirectTimeout{120};

json to_json(const OAuthCallback &callback) {
  json out = json::object();
  out["code"] = callback.code ? json(*callback.code) : json(nullptr);
  out["state"] = callback.state ? json(*callback.state) : json(nullptr);
  return out;
}

} // namespace

void command_await(const bridge::Args &args, bridge::Reply reply) {
  auto port = args.u16("port");
  if (!port.ok())
    return reply(port.error());
  await_callback(port.value(), kRedirectTimeout, [reply](Result<OAuthCallback> result) {
    if (!result.ok())
      return reply(result.error());
    reply(to_json(result.value()));
  });
}

} // namespace host::oauth_callback
