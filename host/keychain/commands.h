// keychain_get, keychain_set and keychain_delete: read the arguments, then run on the keychain
// worker so an unlock prompt never freezes the window. Answers come back in call order.
#pragma once
#include "bridge/args.h"
#include "bridge/reply.h"

namespace host::keychain {

void command_get(const bridge::Args &args, bridge::Reply reply);
void command_set(const bridge::Args &args, bridge::Reply reply);
void command_delete(const bridge::Args &args, bridge::Reply reply);

} // namespace host::keychain
