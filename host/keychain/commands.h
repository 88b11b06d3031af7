// keychain_get, keychain_set and keychain_delete: read the arguments, then run on the keychain
// worker so an unlock prompt never freezes the window. Answers come back in call order.
#pragma once
#include "bridge/router.h"

#include <vector>

namespace host::keychain {

std::vector<bridge::Command> commands();

} // namespace host::keychain
