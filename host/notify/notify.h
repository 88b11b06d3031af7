// Desktop notifications through the freedesktop Notifications service (libnotify).
#pragma once
#include "bridge/router.h"
#include "util/result.h"

#include <string>
#include <vector>

namespace host::notify {

// Makes `body` safe to send as plain text: a server that renders body markup gets it escaped.
std::string plain_body(const std::string &body, bool server_renders_markup);

// plugin:notification|is_permission_granted, |request_permission and |notify, for the window
// `main`. Starts libnotify: `app_name` is the name the notifications carry; `desktop_entry`
// names our desktop file.
std::vector<bridge::Command> commands(const std::string &app_name,
                                      const std::string &desktop_entry);

} // namespace host::notify
