// Desktop notifications through the freedesktop Notifications service (libnotify).
#pragma once
#include "bridge/router.h"
#include "util/result.h"

#include <string>

namespace host::notify {

// Makes `body` safe to send as plain text: a server that renders body markup gets it escaped.
std::string plain_body(const std::string &body, bool server_renders_markup);

// Registers plugin:notification|is_permission_granted, |request_permission and |notify.
// `app_name` is the name the notifications carry; `desktop_entry` names our desktop file.
void register_commands(bridge::Router &router, const std::string &app_name,
                       const std::string &desktop_entry);

} // namespace host::notify
