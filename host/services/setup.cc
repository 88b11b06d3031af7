/*
 * Evaluates the user's services.conf over the compiled-in values, either logging only what is
 * wrong at start or printing the whole report for a check.
 */
#include "services/setup.h"

#include "config.h"

namespace host::services {

BuiltIn built_in() {
  // Filled by position, so the order must match BuiltIn's members; swapped strings would still
  // compile.
  return {config::kSlackClientId, config::kMsClientId, config::kAtlassianClientId,
          config::kRelayUrl};
}

ServicesSetup load(std::string_view app_id, std::FILE *log) {
  ServicesSetup setup = read(default_path(app_id), built_in());
  // A source that is merely not_set_up is skipped, so an unconfigured build logs nothing for it.
  for (Source source : kSources)
    if (setup[source].state == State::invalid)
      std::fprintf(log, "stillvane: %s is not set up: %s\n", std::string{group_name(source)}.c_str(),
                   setup[source].reason.c_str());
  for (const auto &problem : setup.problems)
    std::fprintf(log, "stillvane: %s\n", problem.c_str());
  return setup;
}

int check(std::string_view app_id, std::FILE *out) {
  ServicesSetup setup = read(default_path(app_id), built_in());
  std::fputs(report(setup).c_str(), out);
  return setup.valid() ? 0 : 1;
}

} // namespace host::services
