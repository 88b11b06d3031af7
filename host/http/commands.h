// http_get_json, http_post_json and http_post_form: read the arguments and start the request;
// the answer comes when the request finishes, in whatever order requests finish.
#pragma once
#include "bridge/router.h"

#include <vector>

namespace host::http {

std::vector<bridge::Command> commands();

} // namespace host::http
