// The URL opener: hands http, https, mailto and tel URLs to the desktop's default handler.
#pragma once
#include "bridge/router.h"
#include "util/result.h"

#include <string_view>
#include <vector>

namespace host::opener {

// True when `url` matches one of "http://*", "https://*", "mailto:*" or "tel:*".
bool is_allowed_url(std::string_view url) noexcept;

// ok, or "Not allowed to open url {url}".
Status check(std::string_view url);

// Opens `url` with the default handler and calls `done` once it has been handed over.
void open(std::string url, std::function<void(Status)> done);

// plugin:opener|open_url, for the window `main`.
std::vector<bridge::Command> commands();

} // namespace host::opener
