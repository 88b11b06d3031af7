// The OAuth loopback receiver: one HTTP request on 127.0.0.1:<port>, answered with a fixed
// confirmation page, its query's `code` and `state` handed back.
#pragma once
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host::oauth_callback {

struct OAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
};

using Done = std::function<void(Result<OAuthCallback>)>;

// The page the browser receives: status 200, this content type, this body (no final line break).
inline constexpr std::string_view kConfirmationContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kConfirmationBody =
    "<html><body style=\"font-family: -apple-system, sans-serif; padding: 40px; color: #333;\">"
    "Connected \u2014 you can close this tab and go back to Stillvane.</body></html>";

// Failure texts the page sees.
inline constexpr std::string_view kTimedOut = "Timed out waiting for the OAuth redirect";
inline constexpr std::string_view kCancelled = "Cancelled waiting for the OAuth redirect";

// Listens at once on 127.0.0.1 (a busy port fails before any waiting, as "<system text> (os error
// N)") and calls `done` exactly once, on the thread-default main context of the caller and never
// before this function returns: with the first complete request's code and state, with the
// time-out failure after `timeout`, with the listener's failure, or with the internal failure
// when one of its own steps fails. The port is free again when `done` runs.
void await_callback(std::uint16_t port, std::chrono::milliseconds timeout, Done done);

// Ends the wait on `port`, if one is under way, with the cancelled failure; false when none is.
// Called on the thread that runs the wait's main context (the usual case), it frees the port and
// answers before it returns; from another thread it only queues the cancel there.
bool cancel(std::uint16_t port);

// The whole answer sent to the browser, head and body; `date` is the Date header's value.
std::string confirmation_response(std::string_view date);

} // namespace host::oauth_callback
