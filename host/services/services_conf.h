// Which sign-in services this copy of the program can use: the build's client ids and relay,
// overridden by the user's optional services.conf. Read once at start; nothing here needs GTK.
#pragma once
#include "util/json.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::services {

// The three sources a services.conf configures, named by their groups in the file.
enum class Source : std::size_t { slack, microsoft, atlassian };
inline constexpr std::array kSources{Source::slack, Source::microsoft, Source::atlassian};

// "slack", "microsoft", "atlassian": the group name in the file and the member name for the page.
std::string_view group_name(Source source) noexcept;

// The values the program was built with. A build nobody configured carries placeholders of the
// right shape, which count as "not set up".
struct BuiltIn {
  std::string slack_client_id;
  std::string microsoft_client_id;
  std::string atlassian_client_id;
  std::string relay_url;
};

enum class State {
  set_up,     // every value the source needs is valid and real
  not_set_up, // a value is missing or still the build's placeholder; nothing is wrong as such
  invalid,    // a value that was given is wrong, or the file could not be used
};

struct SourceSetup {
  State state = State::not_set_up;
  std::string client_id; // the value in effect; empty unless set up
  std::string relay_url; // Atlassian only; empty unless set up
  std::string from;      // set up only: where the values came from, e.g. "services.conf"
  std::string reason;    // otherwise: what is missing or wrong, with file and line when it is the file's
};

// What the file's contents were when it was read.
struct FileContents {
  enum class Kind { missing, unreadable, text } kind = Kind::missing;
  std::string data; // the text, or why it could not be read
};

struct ServicesSetup {
  std::string path; // the services.conf that was looked for
  std::array<SourceSetup, kSources.size()> sources;
  // Problems of the file that concern none of the sources, such as an unknown group.
  std::vector<std::string> problems;

  const SourceSetup &operator[](Source source) const {
    return sources[static_cast<std::size_t>(source)];
  }
  // True when no value that was given is wrong: sources are set up or merely not set up.
  bool valid() const noexcept;
};

// Where the file lives: <user config dir>/<app id>/services.conf.
std::string default_path(std::string_view app_id);

// Reads the file at `path` (a missing file is not a problem) and evaluates it.
ServicesSetup read(const std::string &path, const BuiltIn &built_in);

// The decision itself, on contents already read.
ServicesSetup evaluate(const std::string &path, const FileContents &contents, const BuiltIn &built_in);

// One line per source ("slack: set up (services.conf)", "microsoft: not set up — …"), then one
// per problem of the file.
std::string report(const ServicesSetup &setup);

// What the page is given: per source `setUp`, `clientId`, `relayUrl` (Atlassian), `reason`.
json to_json(const ServicesSetup &setup);

} // namespace host::services
