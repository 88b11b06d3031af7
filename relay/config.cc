/*
 * Builds the relay's configuration in layers: defaults first, then the file's values, then the
 * environment's over both. load_config merges the raw texts by name and only then checks and
 * converts them, so a bad value in the file does no harm if the environment replaces it. An
 * unreadable file or a malformed line still fails at once. The first problem found ends the load
 * with a text for the operator, and no partly filled Config is returned.
 */
#include "relay/config.h"

#include "relay/build.h"

#include <gio/gio.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace relay {

// The file reader refuses a name that is not in this table and the environment is asked only for
// names in it, so a new setting needs a row here as well as its handling in load_config. The
// defaults in brackets are only text for the help; the real ones are set in Config, and the two
// must be changed together.
const std::vector<Setting> kSettings = {
    {"STILLVANE_RELAY_CLIENT_ID", "the Atlassian app's client id (required)"},
    {"STILLVANE_RELAY_CLIENT_SECRET", "the Atlassian app's client secret (required)"},
    {"STILLVANE_RELAY_REDIRECT_URI", "the one redirect_uri accepted [http://localhost:17654/callback]"},
    {"STILLVANE_RELAY_LISTEN", "IP address and port to listen on [127.0.0.1:8080]"},
    {"STILLVANE_RELAY_TOKEN_ENDPOINT", "Atlassian's token endpoint"},
    {"STILLVANE_RELAY_RATE_LIMIT", "exchanges a minute from one client address [30]"},
    {"STILLVANE_RELAY_TRUSTED_PROXIES", "comma-separated proxy addresses whose X-Forwarded-For is believed [none]"},
    {"STILLVANE_RELAY_REQUEST_TIMEOUT", "seconds a client may take to send its request [10]"},
    {"STILLVANE_RELAY_UPSTREAM_TIMEOUT", "seconds Atlassian may take to answer [15]"},
};

namespace {

std::string trim(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back()))
    text.remove_suffix(1);
  return std::string{text};
}

bool known(const std::string &name) {
  for (const auto &s : kSettings)
    if (name == s.name)
      return true;
  return false;
}

// NAME=VALUE lines, blank lines and # comments, as systemd's EnvironmentFile reads them; a value
// may be wrapped in one pair of quotes.
Result<std::map<std::string, std::string>> read_file(const std::string &path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started later, and O_NOCTTY keeps a
  // terminal named by mistake from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return Error{"cannot open " + path + ": " + std::strerror(errno)};
  struct stat st {};
  // The descriptor that is read is the one judged, so the file cannot be swapped in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{path + " is not a regular file"};
  }
  // Any permission bit for others refuses the file, while group access is left to the operator:
  // 0640 passes, 0644 does not.
  if (st.st_mode & S_IRWXO) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error{path + " is open to other users (mode " + mode + ") and holds the client secret; chmod o-rwx " +
                 path};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno before the message is built.
      int e = errno;
      ::close(fd);
      return Error{"cannot read " + path + ": " + std::strerror(e)};
    }
    if (n == 0)
      break;
    // A read may return less than the buffer holds, so only a result of 0 ends the loop.
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  std::map<std::string, std::string> values;
  std::istringstream lines{text};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string content = trim(line);
    // A # counts only as the first character of a line; later in the line it belongs to the value.
    if (content.empty() || content[0] == '#')
      continue;
    auto where = path + ":" + std::to_string(number) + ": ";
    // The first = splits the line, so a value may contain more of them: A=b=c gives b=c.
    auto eq = content.find('=');
    if (eq == std::string::npos)
      return Error{where + "expected NAME=VALUE"};
    std::string name = trim(std::string_view{content}.substr(0, eq));
    std::string value = trim(std::string_view{content}.substr(eq + 1));
    // The messages give the line number and never the value, which may be the secret.
    if (!known(name))
      return Error{where + "unknown setting " + name};
    // The value was trimmed before this, so spaces inside the quotes survive. The size test leaves
    // a value that is a single quote character as it is, since it would otherwise match itself as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // When a name is repeated, its last line wins.
    values[name] = value;
  }
  return values;
}

std::optional<int> parse_int(const std::string &text, long low, long high) {
  // strtol turns an empty text into 0 with end at the terminator, so without this test a listen
  // address ending in its colon would get port 0.
  if (text.empty())
    return std::nullopt;
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would look
  // like a failure here.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high)
    return std::nullopt;
  return static_cast<int>(value);
}

// Seconds, fractions allowed (tests use short limits), up to an hour.
std::optional<std::chrono::milliseconds> parse_seconds(const std::string &text) {
  if (text.empty())
    return std::nullopt;
  char *end = nullptr;
  // Unlike strtod this ignores the locale, so 0.5 is read the same where the decimal sign is a
  // comma.
  double value = g_ascii_strtod(text.c_str(), &end);
  // NaN needs the isfinite test: both range comparisons are false for it.
  if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 3600)
    return std::nullopt;
  // Rounding up keeps a tiny positive limit from becoming zero: 0.0001 s is 0.1 ms and gives 1 ms.
  return std::chrono::milliseconds{static_cast<long long>(std::ceil(value * 1000))};
}

bool is_ip_literal(const std::string &text) {
  GInetAddress *address = g_inet_address_new_from_string(text.c_str());
  if (!address)
    return false;
  g_object_unref(address);
  return true;
}

// Accepts localhost in any letter case or a loopback IP literal. Other names are not resolved, so
// one that happens to point at this machine is still refused.
bool is_loopback_host(const char *host) {
  if (!host)
    return false;
  if (g_ascii_strcasecmp(host, "localhost") == 0)
    return true;
  GInetAddress *address = g_inet_address_new_from_string(host);
  if (!address)
    return false;
  bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

// The secret travels to the token endpoint, so it must be https; plain http only to this machine.
bool is_safe_endpoint(const std::string &text) {
  GUri *uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri)
    return false;
  const char *scheme = g_uri_get_scheme(uri);
  const char *host = g_uri_get_host(uri);
  bool ok = host && *host &&
            (g_ascii_strcasecmp(scheme, "https") == 0 ||
             (g_ascii_strcasecmp(scheme, "http") == 0 && is_loopback_host(host)));
  g_uri_unref(uri);
  return ok;
}

} // namespace

std::optional<std::string> process_environment(const char *name) {
  if (const char *value = std::getenv(name))
    return std::string{value};
  return std::nullopt;
}

std::optional<ListenAddress> parse_listen(const std::string &text) {
  // The last colon separates the port, as an IPv6 host has colons of its own: [::1]:8080 splits
  // into [::1] and 8080. Without brackets, ::1:8080 could be read two ways and is refused below.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.back() != ']')
      return std::nullopt;
    // The host starts with [ and ends with ], so it has at least two characters and the length
    // cannot wrap around.
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt; // an IPv6 address needs its brackets
  }
  auto port = parse_int(text.substr(colon + 1), 0, 65535);
  if (!port || !is_ip_literal(host))
    return std::nullopt;
  return ListenAddress{host, *port};
}

Result<Config> load_config(const Lookup &environment, const std::optional<std::string> &file) {
  std::map<std::string, std::string> values;
  if (file) {
    auto read = read_file(*file);
    if (!read.ok())
      return read.error();
    values = std::move(read).value();
  }
  // A variable that is set but empty still replaces the file's value. For the client id or secret
  // that means the load fails, even if the file has one.
  for (const auto &s : kSettings)
    if (auto value = environment(s.name))
      values[s.name] = *value;
  auto get = [&](const char *name) -> std::optional<std::string> {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional{it->second};
  };
  auto invalid = [](const char *name, const std::string &what) { return Error{std::string{name} + " " + what}; };

  Config config;
  config.token_endpoint = build::kDefaultTokenEndpoint;
  config.client_id = get("STILLVANE_RELAY_CLIENT_ID").value_or("");
  config.client_secret = get("STILLVANE_RELAY_CLIENT_SECRET").value_or("");
  if (config.client_id.empty())
    return Error{"no client id: set STILLVANE_RELAY_CLIENT_ID in the environment or in the --config file"};
  if (config.client_secret.empty())
    return Error{"no client secret: set STILLVANE_RELAY_CLIENT_SECRET in the environment or in the --config file"};
  // Both go into the JSON that upstream_body writes, and its dump() throws on text that is not
  // UTF-8. Checking here turns that into an error at startup.
  for (const auto *text : {&config.client_id, &config.client_secret})
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
      return Error{"the client id and secret must be UTF-8 text"};
  if (auto v = get("STILLVANE_RELAY_REDIRECT_URI")) {
    if (v->empty())
      return invalid("STILLVANE_RELAY_REDIRECT_URI", "is empty");
    config.redirect_uri = *v;
  }
  if (auto v = get("STILLVANE_RELAY_LISTEN")) {
    // The parse is only a check; Config keeps the text, so whoever needs the host and port parses
    // it again.
    if (!parse_listen(*v))
      return invalid("STILLVANE_RELAY_LISTEN", "must be an IP address and port, such as 127.0.0.1:8080 or [::1]:8080");
    config.listen = *v;
  }
  if (auto v = get("STILLVANE_RELAY_TOKEN_ENDPOINT"))
    config.token_endpoint = *v;
  // Runs for the built-in default too, not only for a configured endpoint.
  if (!is_safe_endpoint(config.token_endpoint))
    return invalid("STILLVANE_RELAY_TOKEN_ENDPOINT",
                   "must be an https URL (plain http is allowed only to this machine's loopback)");
  if (auto v = get("STILLVANE_RELAY_RATE_LIMIT")) {
    auto n = parse_int(*v, 1, 1'000'000);
    if (!n)
      return invalid("STILLVANE_RELAY_RATE_LIMIT", "must be a whole number of exchanges a minute, at least 1");
    config.rate_limit = *n;
  }
  if (auto v = get("STILLVANE_RELAY_TRUSTED_PROXIES")) {
    std::istringstream list{*v};
    std::string entry;
    // Blank entries are skipped, so a trailing comma is harmless and an empty value means no
    // trusted proxies.
    while (std::getline(list, entry, ',')) {
      entry = trim(entry);
      if (entry.empty())
        continue;
      if (!is_ip_literal(entry))
        return invalid("STILLVANE_RELAY_TRUSTED_PROXIES", "must list IP addresses, separated by commas");
      config.trusted_proxies.push_back(entry);
    }
  }
  // Each name is paired with a pointer to its field, so a timeout that is not set keeps its
  // default.
  for (auto [name, field] : {std::pair{"STILLVANE_RELAY_REQUEST_TIMEOUT", &config.request_timeout},
                             std::pair{"STILLVANE_RELAY_UPSTREAM_TIMEOUT", &config.upstream_timeout}}) {
    if (auto v = get(name)) {
      auto ms = parse_seconds(*v);
      if (!ms)
        return invalid(name, "must be a number of seconds above 0 and at most 3600");
      *field = *ms;
    }
  }
  return config;
}

} // namespace relay
