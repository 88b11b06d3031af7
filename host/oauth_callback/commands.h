// await_oauth_callback: read the port, then wait for the redirect without blocking the window.
#pragma once
#include "bridge/args.h"
#include "bridge/reply.h"

namespace host::oauth_callback {

void command_await(const bridge::Args &args, bridge::Reply reply);

} // namespace host::oauth_callback
