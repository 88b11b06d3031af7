// The OAuth loopback receiver: one HTTP request on 127.0.0.1:<port>, answered with a fixed
// confirmation page, its query's `code` and `state` handed back.
#pragma once
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace host::oauth_callback {

struct OAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
};

using Done = std::function<void(Result<OAuthCallback>)>;

// Listens at once (a busy port fails before any waiting) and calls `done` exactly once, on the
// main context: with the first request's code and state, or with the time-out failure.
void await_callback(std::uint16_t port, std::chrono::milliseconds timeout, Done done);

} // namespace host::oauth_callback
