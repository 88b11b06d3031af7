/*
 * Fills the router with each module's command table, handing the app id, product name and desktop
 * callbacks to the modules that take them. run() calls this before the main loop starts, so the
 * commands are in place before a page can use them.
 */
#include "app/commands.h"

#include "app/attention.h"
#include "config.h"
#include "http/commands.h"
#include "keychain/commands.h"
#include "notify/notify.h"
#include "oauth_callback/commands.h"
#include "opener/opener.h"
#include "services/commands.h"
#include "services/setup.h"
#include "sql/commands.h"
#include "sql/service.h"

namespace host::app {

// `desktop` is taken by value so that its callbacks can be moved out.
void register_commands(bridge::Router &router, DesktopHooks desktop) {
  router.add(sql::commands(sql::start(config::kAppId)));
  router.add(opener::commands());
  router.add(notify::commands(config::kProductName, config::kAppId,
                              {.activated = std::move(desktop.notification_activated)}));
  router.add(keychain::commands());
  router.add(http::commands());
  router.add(oauth_callback::commands());
  router.add(attention_commands(std::move(desktop.tray_attention)));
  // Read once, before the page can ask: a services.conf changed later counts from the next start.
  router.add(services::commands(services::load(config::kAppId, stderr)));
}

} // namespace host::app
