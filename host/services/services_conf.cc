/*
 * Decides for each source whether sign-in is set up, and with which client id and relay, by laying
 * a key file over values built into the program. read loads the file and evaluate does the rest
 * without I/O: it scans the text for groups, keys and line numbers, lets GKeyFile parse the same
 * text, and has decide settle each source on its own. A file that cannot be read or parsed makes
 * all sources invalid, while a bad entry in a known group spoils just that source. report and
 * to_json render the finished set-up as text and as JSON.
 */
#include "services/services_conf.h"

#include "util/glib_ptr.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace host::services {
namespace {

constexpr std::string_view kFileName = "services.conf";
constexpr std::string_view kClientId = "client_id";
constexpr std::string_view kRelayUrl = "relay_url";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// False for empty text, which is what refuses "12." and ".34" as Slack ids and "host:" as a relay
// address.
bool all_digits(std::string_view s) noexcept {
  return !s.empty() && std::ranges::all_of(s, is_digit);
}

// A Slack app's client id: digits, a dot, digits.
bool is_slack_id(std::string_view s) noexcept {
  // The split is at the first dot, so in "1.2.3" the second part is "2.3" and fails the digit
  // test.
  auto dot = s.find('.');
  return dot != std::string_view::npos && all_digits(s.substr(0, dot)) && all_digits(s.substr(dot + 1));
}

// A GUID in its 36-character text form, 8-4-4-4-12 hexadecimal digits.
bool is_guid(std::string_view s) noexcept {
  if (s.size() != 36)
    return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i]))
      return false;
  }
  return true;
}

bool is_atlassian_id(std::string_view s) noexcept {
  return s.size() == 32 && std::ranges::all_of(s, is_alnum);
}

// An unconfigured build's ids are zeros in the right shape; no service issues such an id.
bool is_placeholder_id(std::string_view s) noexcept {
  // Empty text would pass here as well; decide tests the shape first, and no shape accepts an
  // empty id.
  return std::ranges::all_of(s, [](char c) { return c == '0' || c == '.' || c == '-'; });
}

// The test for one source's client id, with the words that finish the message "... is not ..."
// when the test fails.
struct ClientIdShape {
  bool (*matches)(std::string_view) noexcept;
  std::string_view description;
};

ClientIdShape shape_of(Source source) noexcept {
  switch (source) {
  case Source::slack:
    return {is_slack_id, "a Slack client id (digits, a dot, digits)"};
  case Source::microsoft:
    return {is_guid, "a Microsoft client id (a GUID: 8-4-4-4-12 hexadecimal digits)"};
  case Source::atlassian:
    break;
  }
  return {is_atlassian_id, "an Atlassian client id (32 letters and digits)"};
}

// The relay's origin with any lone trailing "/" dropped, or what is wrong with it. Plain http
// is only for a relay on this machine, where nothing travels over a network.
struct RelayCheck {
  // Filled in when problem is empty; refused leaves it blank.
  std::string origin;
  std::string problem;
  bool placeholder = false;
};

RelayCheck refused(std::string problem) {
  RelayCheck check;
  check.problem = std::move(problem);
  return check;
}

RelayCheck check_relay(std::string_view value) {
  std::string_view rest;
  bool plain = false;
  if (value.starts_with("https://")) {
    rest = value.substr(8);
  } else if (value.starts_with("http://")) {
    rest = value.substr(7);
    plain = true;
  } else {
    return refused("must start with https://");
  }
  if (rest.ends_with('/'))
    rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return refused("must be an origin without a path, query or fragment");
  if (rest.find('@') != std::string_view::npos)
    return refused("must not carry a user name");
  std::string_view host = rest;
  // Splitting at the last colon leaves no way in for IPv6 literals: "[::1]" yields the port "1]",
  // and "[::1]:80" yields a host with characters the host test refuses.
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    // The order matters: std::stoul throws on text without digits and on overflow, so it runs
    // after the text is known to be one to five digits. 99999 converts and then fails the range.
    bool port_ok = all_digits(port) && port.size() <= 5 && std::stoul(std::string{port}) >= 1 &&
                   std::stoul(std::string{port}) <= 65535;
    if (!port_ok)
      return refused("has a port that is not a number from 1 to 65535");
    host = rest.substr(0, colon);
  }
  bool host_ok = !host.empty() && std::ranges::all_of(host, [](char c) {
    return is_alnum(c) || c == '-' || c == '.';
  });
  if (!host_ok)
    return refused("has no valid host name");
  if (plain && host != "127.0.0.1" && host != "localhost")
    return refused("must start with https:// (http:// only for 127.0.0.1 or localhost)");
  // The reserved .example domain is what an unconfigured build carries.
  std::string lower{host};
  // Host names ignore case, so "Relay.EXAMPLE" has to count as a placeholder too. The dot in the
  // suffix keeps "myexample" out.
  std::ranges::transform(lower, lower.begin(), [](char c) { return g_ascii_tolower(c); });
  bool placeholder = lower == "example" || lower.ends_with(".example");
  RelayCheck check;
  // Cut from the original value, so the scheme, the port and the host's letter case stay as given.
  check.origin = value.substr(0, value.size() - (value.ends_with('/') ? 1 : 0));
  check.placeholder = placeholder;
  return check;
}

std::string in_quotes(std::string_view value) { return "\"" + std::string{value} + "\""; }

// The "path:line: " prefix that opens messages about a line of the file.
std::string at(const std::string &path, int line) { return path + ":" + std::to_string(line) + ": "; }

// --- reading the file's structure -------------------------------------------------------------

// GKeyFile merges a repeated group and keeps the last of a repeated key without a word, and its
// errors carry no line numbers, so the structure is read here first and GKeyFile only supplies
// the values (with their escapes undone).
struct Key {
  std::string name;
  int line;
};
// One group header as it stands in the file. A repeated header makes a second Group, which is how
// decide can see the repetition.
struct Group {
  std::string name;
  int line;
  std::vector<Key> keys;
};
struct Structure {
  std::vector<Group> groups;
  std::string error; // the first line that is none of the forms a key file allows
};

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Stops at the first bad line and returns the error with whatever was gathered before it; evaluate
// then drops the groups. Values are not kept, just names and lines.
Structure read_structure(const std::string &path, std::string_view text) {
  Structure out;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    // The last line may lack a line break: find then gives npos, min brings it down to the text's
    // size, and start moves past the end and stops the loop.
    auto end = std::min(text.find('\n', start), text.size());
    std::string_view line = trim_right(trim_left(text.substr(start, end - start)));
    start = end + 1;
    // Counted before blank lines and comments are skipped, so the numbers match those an editor
    // shows.
    ++number;
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      // Three characters is the shortest header with a name, such as "[a]"; "[]" is refused here.
      if (line.back() != ']' || line.size() < 3) {
        out.error = at(path, number) + "a group header is a name in square brackets, like [slack]";
        return out;
      }
      out.groups.push_back({std::string{line.substr(1, line.size() - 2)}, number, {}});
    } else if (auto eq = line.find('='); eq != std::string_view::npos) {
      if (out.groups.empty()) {
        out.error = at(path, number) + "a key before the first [group]";
        return out;
      }
      // A key belongs to the nearest header above it. The line's left side is trimmed already, so
      // the name needs trimming before the "=" alone.
      out.groups.back().keys.push_back({std::string{trim_right(line.substr(0, eq))}, number});
    } else {
      out.error = at(path, number) + "not a key = value line, a [group] or a # comment";
      return out;
    }
  }
  return out;
}

// --- deciding per source -----------------------------------------------------------------------

struct Value {
  std::string text;
  // Decides how a placeholder is judged, how messages name the value, and what SourceSetup::from
  // says.
  bool from_file = false;
};

// Both lists hold finished messages. Entries in invalid outweigh those in missing when decide
// picks the state.
struct Findings {
  std::vector<std::string> invalid;
  std::vector<std::string> missing;
};

// Takes one value for `source`, from the file's group when it gives one, else the build's.
std::optional<Value> take_value(const std::string &path, GKeyFile *file, const Group *group,
                                std::string_view key, const std::string &built_in,
                                Findings &findings) {
  // The loop runs on to the last match because GKeyFile also keeps the last of a repeated key; the
  // line reported then belongs to the value read.
  const Key *given = nullptr;
  if (group)
    for (const Key &k : group->keys)
      if (k.name == key)
        given = &k;
  if (!given)
    return Value{built_in, false};
  glib::ErrorOut error;
  // This can fail for a key that is present, for instance on a bad escape. The failure is recorded
  // before nullopt is returned, so a caller without a value can count on an entry in invalid.
  glib::CharPtr text{g_key_file_get_string(file, group->name.c_str(), given->name.c_str(), error)};
  if (!text) {
    findings.invalid.push_back(at(path, given->line) + std::string{key} + ": " + error.message());
    return std::nullopt;
  }
  return Value{text.get(), true};
}

// Gathers findings instead of stopping at the first, so one run reports everything wrong with the
// source. With a repeated group the values come from the first header's keys, which does no harm:
// the repetition is itself a finding, and the values are cleared at the end.
SourceSetup decide(Source source, const std::string &path, GKeyFile *file,
                   const std::vector<const Group *> &groups, const BuiltIn &built_in) {
  std::string_view name = group_name(source);
  Findings findings;
  const Group *group = groups.empty() ? nullptr : groups.front();
  for (std::size_t i = 1; i < groups.size(); ++i)
    findings.invalid.push_back(at(path, groups[i]->line) + "[" + std::string{name} +
                               "] appears a second time (first at line " +
                               std::to_string(group->line) + ")");
  if (group) {
    for (std::size_t i = 0; i < group->keys.size(); ++i) {
      const Key &key = group->keys[i];
      // relay_url is known under [atlassian] alone; under [slack] it is reported as an unknown
      // key.
      bool known = key.name == kClientId || (source == Source::atlassian && key.name == kRelayUrl);
      if (!known) {
        findings.invalid.push_back(at(path, key.line) + "unknown key " + in_quotes(key.name) + " in [" +
                                   std::string{name} + "]");
        // An unknown key gets this one message and is not checked for repetition.
        continue;
      }
      for (std::size_t j = 0; j < i; ++j)
        if (group->keys[j].name == key.name)
          findings.invalid.push_back(at(path, key.line) + key.name + " appears a second time in [" +
                                     std::string{name} + "] (first at line " +
                                     std::to_string(group->keys[j].line) + ")");
    }
  }

  const std::string &built_in_id = source == Source::slack       ? built_in.slack_client_id
                                   : source == Source::microsoft ? built_in.microsoft_client_id
                                                                 : built_in.atlassian_client_id;
  // Names a value's origin at the start of a message, either "the built-in client_id " or "path:3:
  // client_id ". The pointer is set whenever from_file is true, since take_value sets that flag
  // only after finding the key in this same group.
  auto where = [&](const Value &value, std::string_view key) {
    if (!value.from_file)
      return std::string{"the built-in "} + std::string{key} + " ";
    const Key *line = nullptr;
    for (const Key &k : group->keys)
      if (k.name == key)
        line = &k;
    return at(path, line->line) + std::string{key} + " ";
  };
  auto unset = [&](std::string_view key, std::string_view what) {
    findings.missing.push_back("no " + std::string{what} + ": set " + std::string{key} +
                               " under [" + std::string{name} + "] in " + path);
  };

  SourceSetup out;
  auto id = take_value(path, file, group, kClientId, built_in_id, findings);
  if (id) {
    // Shape comes before placeholder. For Slack, a built-in "0.0" has the right shape and counts
    // as missing, with a hint on what to set; the same "0.0" written in the file is invalid,
    // reported with its line. A built-in id of the wrong shape is invalid too.
    auto shape = shape_of(source);
    if (!shape.matches(id->text))
      findings.invalid.push_back(where(*id, kClientId) + in_quotes(id->text) + " is not " +
                                 std::string{shape.description});
    else if (is_placeholder_id(id->text) && id->from_file)
      findings.invalid.push_back(where(*id, kClientId) + in_quotes(id->text) +
                                 " is a placeholder, not a real client id");
    else if (is_placeholder_id(id->text))
      unset(kClientId, "client id");
    else
      out.client_id = id->text;
  }
  // Stays empty for sources without a relay, which the wording of out.from relies on below.
  std::optional<Value> relay;
  if (source == Source::atlassian) {
    relay = take_value(path, file, group, kRelayUrl, built_in.relay_url, findings);
    if (relay) {
      auto checked = check_relay(relay->text);
      if (!checked.problem.empty())
        findings.invalid.push_back(where(*relay, kRelayUrl) + in_quotes(relay->text) + " " +
                                   checked.problem);
      else if (checked.placeholder && relay->from_file)
        findings.invalid.push_back(where(*relay, kRelayUrl) + in_quotes(relay->text) +
                                   " is a placeholder, not a real relay");
      else if (checked.placeholder)
        unset(kRelayUrl, "relay address");
      else
        out.relay_url = checked.origin;
    }
  }

  auto join = [](const std::vector<std::string> &texts) {
    std::string all;
    for (const auto &text : texts)
      all += (all.empty() ? "" : "; ") + text;
    return all;
  };
  // When both lists have entries, the reason gives the invalid ones alone. The id may have been
  // stored before the relay failed, so both are cleared: a source that is not set up hands out no
  // half of its settings.
  if (!findings.invalid.empty() || !findings.missing.empty()) {
    out.state = findings.invalid.empty() ? State::not_set_up : State::invalid;
    out.reason = join(findings.invalid.empty() ? findings.missing : findings.invalid);
    out.client_id.clear();
    out.relay_url.clear();
    return out;
  }
  out.state = State::set_up;
  // id has a value here, because a failed take_value leaves an entry in invalid and the function
  // has then returned.
  bool id_from_file = id->from_file;
  // Without a relay the id's own flag stands in, so the two agree and the mixed wording is left to
  // Atlassian. There, an id from the file with the build's relay gives "client_id from
  // services.conf, relay_url built-in".
  bool relay_from_file = relay ? relay->from_file : id_from_file;
  if (id_from_file == relay_from_file)
    out.from = id_from_file ? std::string{kFileName} : "built-in";
  else
    out.from = std::string{id_from_file ? "client_id" : "relay_url"} + " from " +
               std::string{kFileName} + ", " + (id_from_file ? "relay_url" : "client_id") +
               " built-in";
  return out;
}

// For faults that leave nothing in the file to rely on: each source gets the same reason, and
// built-in values are not used in its place.
ServicesSetup all_invalid(const std::string &path, const std::string &reason) {
  ServicesSetup setup;
  setup.path = path;
  for (auto &source : setup.sources) {
    source.state = State::invalid;
    source.reason = reason;
  }
  return setup;
}

} // namespace

// One spelling serves as the group in the file, the name in messages and the key in the JSON, so a
// change here changes all three.
std::string_view group_name(Source source) noexcept {
  switch (source) {
  case Source::slack:
    return "slack";
  case Source::microsoft:
    return "microsoft";
  case Source::atlassian:
    break;
  }
  return "atlassian";
}

// A source that is merely not set up does not count against validity. An unknown group does, even
// when the sources themselves are all set up.
bool ServicesSetup::valid() const noexcept {
  return problems.empty() &&
         std::ranges::none_of(sources, [](const SourceSetup &s) { return s.state == State::invalid; });
}

std::string default_path(std::string_view app_id) {
  // g_build_filename needs null-terminated strings, which a string_view does not promise, hence
  // the temporary copies; they live until the call is over.
  glib::CharPtr path{g_build_filename(g_get_user_config_dir(), std::string{app_id}.c_str(),
                                      std::string{kFileName}.c_str(), nullptr)};
  return path.get();
}

ServicesSetup read(const std::string &path, const BuiltIn &built_in) {
  char *data = nullptr;
  gsize size = 0;
  glib::ErrorOut error;
  if (!g_file_get_contents(path.c_str(), &data, &size, error)) {
    // A file that does not exist is told apart from one that exists but cannot be read; the error
    // text is passed on for the latter alone.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
      return evaluate(path, {}, built_in);
    return evaluate(path, {FileContents::Kind::unreadable, error.message()}, built_in);
  }
  // Takes over GLib's buffer before the copy below, so it is freed even if that copy throws. The
  // copy uses the size, so a zero byte does not cut the text short.
  glib::CharPtr owned{data};
  return evaluate(path, {FileContents::Kind::text, std::string(data, size)}, built_in);
}

ServicesSetup evaluate(const std::string &path, const FileContents &contents, const BuiltIn &built_in) {
  if (contents.kind == FileContents::Kind::unreadable)
    return all_invalid(path, path + ": cannot be read: " + contents.data);
  // Stays empty for contents that are not text. No groups are found then, and each source is
  // decided from its built-in values.
  std::string_view text;
  if (contents.kind == FileContents::Kind::text)
    text = contents.data;
  // Runs before GKeyFile so that a bad line is reported with its number; what GKeyFile alone
  // objects to is reported with the path only.
  Structure structure = read_structure(path, text);
  if (!structure.error.empty())
    return all_invalid(path, structure.error);
  GKeyFile *file = g_key_file_new();
  std::unique_ptr<GKeyFile, glib::Deleter<GKeyFile, g_key_file_free>> owned{file};
  glib::ErrorOut error;
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, error))
    return all_invalid(path, path + ": " + error.message());

  ServicesSetup setup;
  setup.path = path;
  // An unknown group is noted for the whole file and does not stop the known ones from being
  // decided.
  for (const Group &group : structure.groups) {
    bool known = std::ranges::any_of(kSources, [&](Source s) { return group_name(s) == group.name; });
    if (!known)
      setup.problems.push_back(at(path, group.line) + "unknown group [" + group.name +
                               "]; the groups are [slack], [microsoft] and [atlassian]");
  }
  for (Source source : kSources) {
    // These point into structure.groups, which must not grow or move while decide uses them.
    std::vector<const Group *> groups;
    for (const Group &group : structure.groups)
      if (group.name == group_name(source))
        groups.push_back(&group);
    // The enumerator's value is the index, so the values of Source must fit the places in sources.
    setup.sources[static_cast<std::size_t>(source)] = decide(source, path, file, groups, built_in);
  }
  return setup;
}

// One line for each source, such as "slack: set up (built-in)", followed by the problems that
// belong to no source.
std::string report(const ServicesSetup &setup) {
  std::string out;
  for (Source source : kSources) {
    const SourceSetup &s = setup[source];
    out += std::string{group_name(source)} + ": ";
    out += s.state == State::set_up ? "set up (" + s.from + ")" : "not set up \u2014 " + s.reason;
    out += "\n";
  }
  for (const auto &problem : setup.problems)
    out += problem + "\n";
  return out;
}

// Keys stay in place whatever the state, with null for what does not apply: clientId and relayUrl
// when not set up, reason when set up. Problems with unknown groups are not part of this page.
json to_json(const ServicesSetup &setup) {
  json out = json::object();
  for (Source source : kSources) {
    const SourceSetup &s = setup[source];
    bool set_up = s.state == State::set_up;
    json entry = json::object();
    entry["setUp"] = set_up;
    entry["clientId"] = set_up ? json(s.client_id) : json(nullptr);
    if (source == Source::atlassian)
      entry["relayUrl"] = set_up ? json(s.relay_url) : json(nullptr);
    entry["reason"] = set_up ? json(nullptr) : json(s.reason);
    out[std::string{group_name(source)}] = std::move(entry);
  }
  return out;
}

} // namespace host::services
