// services_config: tells the page which sources can sign in, and with which client ids and relay.
#pragma once
#include "bridge/router.h"
#include "services/services_conf.h"

#include <vector>

namespace host::services {

// The answer is fixed when the table is made: the set-up is decided once, at start.
std::vector<bridge::Command> commands(const ServicesSetup &setup);

} // namespace host::services
