// await_oauth_callback: read the port, then wait for the redirect without blocking the window.
// cancel_oauth_callback: end the wait on a port at once, when the user calls off a sign-in.
#pragma once
#include "bridge/router.h"

#include <vector>

namespace host::oauth_callback {

std::vector<bridge::Command> commands();

} // namespace host::oauth_callback
