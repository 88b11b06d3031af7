// http_get_json, http_post_json and http_post_form: read the arguments and start the request;
// the answer comes when the request finishes, in whatever order requests finish.
#pragma once
#include "bridge/args.h"
#include "bridge/reply.h"

namespace host::http {

void command_get_json(const bridge::Args &args, bridge::Reply reply);
void command_post_json(const bridge::Args &args, bridge::Reply reply);
void command_post_form(const bridge::Args &args, bridge::Reply reply);

} // namespace host::http
