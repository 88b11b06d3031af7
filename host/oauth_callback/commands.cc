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

Result<std::uint16_t> read_port(const bridge::Args &args) { return args.u16("port"); }

void run_await(std::uint16_t port, bridge::Reply reply) {
  await_callback(port, kRedirectTimeout, [reply](Result<OAuthCallback> result) {
    if (!result.ok())
      return reply(result.error());
    reply(to_json(result.value()));
  });
}

// The user called off a sign-in: the pending wait answers with the cancelled failure and its
// port is free for the next attempt at once. Nothing to cancel is not a failure.
void run_cancel(std::uint16_t port, bridge::Reply reply) {
  cancel(port);
  reply(json(nullptr));
}

} // namespace

std::vector<bridge::Command> commands() {
  using bridge::Answer, bridge::command, bridge::kAnyWindow;
  return {command("await_oauth_callback", read_port, run_await, kAnyWindow,
                  Answer::oauth_callback),
          command("cancel_oauth_callback", read_port, run_cancel, kAnyWindow, Answer::null)};
}

} // namespace host::oauth_callback
