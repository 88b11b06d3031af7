// The relay's settings: from the environment, or from a file named on the command line whose
// lines use the same names. The client secret makes the relay worth attacking, so a file that
// other users could read or change is refused rather than used.
#pragma once
#include "host/util/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace relay {

using host::Error;
using host::Result;

struct Config {
  std::string client_id;
  std::string client_secret;
  // The one redirect URI the app registers with Atlassian.
  std::string redirect_uri = "http://localhost:17654/callback";
  // An IP address and port; the relay speaks plain HTTP and expects a TLS proxy in front.
  std::string listen = "127.0.0.1:8080";
  std::string token_endpoint;
  // Exchanges a minute from one client address.
  int rate_limit = 30;
  // Peers whose X-Forwarded-For names the client; nobody's by default.
  std::vector<std::string> trusted_proxies;
  // How long a client may take to send its request, and Atlassian to answer the exchange.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds upstream_timeout{15'000};
};

// One setting as the environment and the file name it.
struct Setting {
  const char *name;
  const char *meaning;
};
extern const std::vector<Setting> kSettings;

using Lookup = std::function<std::optional<std::string>(const char *name)>;

// The file's values first, then the environment's over them. A missing client id or secret, a
// value that does not parse, or a file open to other users fails with a text for the operator.
Result<Config> load_config(const Lookup &environment, const std::optional<std::string> &file);

// The process environment as a Lookup.
std::optional<std::string> process_environment(const char *name);

// "HOST:PORT" or "[V6HOST]:PORT" split into its parts, the host an IP literal.
struct ListenAddress {
  std::string host;
  int port = 0;
};
std::optional<ListenAddress> parse_listen(const std::string &text);

} // namespace relay
