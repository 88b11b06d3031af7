// The HTTP relay: JSON requests made for the page, answered with the service's JSON whatever the
// HTTP status. Every call runs asynchronously on the caller's thread-default main context and
// calls `done` exactly once there, never before the call returns. Nothing here needs GTK or the
// bridge: a plain C++ program with a GMainLoop can use it.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host::http {

using Done = std::function<void(Result<json>)>;
using Form = std::vector<std::pair<std::string, std::string>>;

void get_json(std::string url, std::optional<std::string> bearer_token, Done done);
void post_json(std::string url, std::optional<std::string> bearer_token, json body, Done done);
void post_form(std::string url, std::optional<std::string> bearer_token, Form form, Done done);

// A request fails as "error sending request for url (URL)" when it makes no progress (no byte
// sent or received) for this long; a body that stalls fails as "error decoding response body".
inline constexpr std::chrono::seconds kStallTimeout{60};
// However steadily a server trickles bytes, a request ends after this long in all, redirects
// included, so no call can hold a sync open for good. Failures read as for a stall.
inline constexpr std::chrono::seconds kDeadline{120};
// Redirects followed in a row before "error following redirect for url (URL)".
inline constexpr int kMaxRedirects = 10;

// The one request behind the three commands.
struct Request {
  std::string method;                      // "GET" or "POST"
  std::string url;                         // absolute, http or https
  std::optional<std::string> bearer_token; // sent as "Authorization: Bearer <token>"
  std::optional<std::string> content_type; // with `body`, for POST
  std::string body;
};

// Sends `request` with the relay's client behaviour (see http.cc) and hands the answer to
// parse_response. The time limits are parameters only so that tests can use short ones.
void send(Request request, Done done, std::chrono::seconds stall_timeout = kStallTimeout,
          std::chrono::milliseconds deadline = kDeadline);

} // namespace host::http
