// The program's services set-up: the build's values, the user's file read once at start, and the
// --check-services report.
#pragma once
#include "services/services_conf.h"

#include <cstdio>
#include <string_view>

namespace host::services {

// The client ids and relay the program was built with.
BuiltIn built_in();

// Reads <config dir>/<app id>/services.conf once and writes what is wrong with it to `log`, one
// line per problem, so a source that stays "not set up" can be traced to its cause.
ServicesSetup load(std::string_view app_id, std::FILE *log);

// --check-services: writes each source's state to `out`. The exit status is 0 when every value
// that was given is valid (a source without any is merely not set up), 1 otherwise.
int check(std::string_view app_id, std::FILE *out);

} // namespace host::services
