// The program's own seven commands, matched by exact, case-sensitive name.
#pragma once
#include "bridge/reply.h"
#include "util/json.h"

#include <string_view>

namespace host::bridge {

// Runs the own command `name`, which answers `reply` exactly once. False when `name` is not one
// of ours; `reply` is then left for the caller to answer.
bool dispatch(std::string_view name, const json &args, Reply reply);

} // namespace host::bridge
