// The credential store: one secret per (service, account) in the desktop's Secret Service.
// Every call blocks on D-Bus (and on an unlock prompt), so callers keep it off the main thread.
#pragma once
#include "util/result.h"

#include <optional>
#include <string>

namespace host::keychain {

Result<std::optional<std::string>> get(const std::string &service, const std::string &account);
Status set(const std::string &service, const std::string &account, const std::string &secret);
Status remove(const std::string &service, const std::string &account);

} // namespace host::keychain
