/*
 * Turns the set-up into JSON once, while the table is built, and replies with that same page each
 * time.
 */
#include "services/commands.h"

namespace host::services {

std::vector<bridge::Command> commands(const ServicesSetup &setup) {
  using bridge::Answer, bridge::command;
  auto answer = [page = to_json(setup)](bridge::NoArgs, bridge::Reply reply) { reply(page); };
  return {command("services_config", bridge::no_args, answer, "main", Answer::json)};
}

} // namespace host::services
