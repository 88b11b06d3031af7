// Every command the page can call, gathered from each module's table. The router they fill is
// also the allow-list: a module's table says which window may call each of its commands.
#pragma once
#include "bridge/router.h"

#include <functional>
#include <string>

namespace host::app {

// What the commands do to the desktop beyond answering; left empty, they do nothing there.
struct DesktopHooks {
  // A notification was clicked: bring the window back, with the server's activation token.
  std::function<void(const std::string &activation_token)> notification_activated;
  // The page says whether new mentions wait: the tray shows its attention state or not.
  std::function<void(bool attention)> tray_attention;
};

// Adds the platform services' commands (SQL, URL opener, notifications, in that start-up order)
// and the program's own (keychain, HTTP relay, OAuth loopback receiver, the tray's state) to
// `router`. Nothing is opened or contacted until a command is called.
void register_commands(bridge::Router &router, DesktopHooks desktop = {});

} // namespace host::app
