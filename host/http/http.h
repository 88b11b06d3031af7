// The HTTP relay: JSON requests made for the page, answered with the service's JSON whatever the
// HTTP status. Every call runs asynchronously on the main context and calls `done` exactly once.
#pragma once
#include "util/json.h"
#include "util/result.h"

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

} // namespace host::http
