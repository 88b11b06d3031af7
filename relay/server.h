// The relay's HTTP server: POST /jira/token, forwarded to Atlassian with the app's credentials,
// Atlassian's status and JSON handed back as they came; anything else refused with a JSON error.
// It runs on the thread-default main context and never blocks it.
#pragma once
#include "relay/config.h"

#include <functional>
#include <memory>
#include <string>

namespace relay {

// Receives one finished log line at a time, without its line break.
using LogSink = std::function<void(const std::string &line)>;

class Server {
public:
  Server(Config config, LogSink log);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds the configured address; the failure text names it.
  host::Status listen();
  // Where it listens, such as "127.0.0.1:8080" (the real port when 0 was asked for).
  std::string address() const;

  struct Impl; // the libsoup side, in server.cc

private:
  std::unique_ptr<Impl> m;
};

} // namespace relay
