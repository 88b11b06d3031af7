// Every command the page can call, gathered from each module's table. The router they fill is
// also the allow-list: a module's table says which window may call each of its commands.
#pragma once
#include "bridge/router.h"

namespace host::app {

// Adds the platform services' commands (SQL, URL opener, notifications, in that start-up order)
// and the program's own (keychain, HTTP relay, OAuth loopback receiver) to `router`. Nothing is
// opened or contacted until a command is called.
void register_commands(bridge::Router &router);

} // namespace host::app
