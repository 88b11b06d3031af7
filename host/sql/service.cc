#include "sql/service.h"

namespace host::sql {

void register_commands(bridge::Router &, const std::string &) {}

void close_all() noexcept {}

} // namespace host::sql
