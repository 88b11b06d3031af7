// stillvane-relay [--config FILE]: exchanges the Jira & Confluence connector's authorization codes
// with Atlassian, adding the app's client secret. Writes one line per request to standard error
// and stops cleanly on SIGTERM or SIGINT.
#include "relay/build.h"
#include "relay/config.h"
#include "relay/server.h"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace {

void usage(FILE *out) {
  std::fprintf(out,
               "Usage: stillvane-relay [--config FILE]\n"
               "Exchanges Jira & Confluence authorization codes with Atlassian for the Stillvane app.\n\n"
               "  --config FILE  read settings from FILE (NAME=VALUE lines; not readable by other users)\n"
               "  --help         show this help\n"
               "  --version      show the version\n\n"
               "Settings, from the environment or the file (the environment wins):\n");
  for (const auto &s : relay::kSettings) {
    // This default is a build constant, so it is appended here in brackets instead of being
    // written into the table's text.
    bool endpoint = std::strcmp(s.name, "STILLVANE_RELAY_TOKEN_ENDPOINT") == 0;
    std::fprintf(out, "  %-34s %s%s%s%s\n", s.name, s.meaning, endpoint ? " [" : "",
                 endpoint ? relay::build::kDefaultTokenEndpoint : "", endpoint ? "]" : "");
  }
}

// Each open exchange holds two sockets; a thousand at once outgrow the usual soft limit.
void raise_descriptor_limit() {
  struct rlimit limit {};
  // A process may raise its soft limit up to the hard one without privileges. A failure is
  // ignored, and the relay then runs with the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

} // namespace

// Exits with 0 after help, version or a stop by signal, 1 when the settings are bad or listening
// fails, and 2 for an unknown argument.
int main(int argc, char **argv) {
  std::optional<std::string> config_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("stillvane-relay %s\n", relay::build::kVersion);
      return 0;
    }
    // A --config with no argument after it fails this test and is reported as unknown. When the
    // option is repeated, the last file is used.
    if (arg == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else if (arg.rfind("--config=", 0) == 0) {
      // 9 is the length of --config= itself. An empty name still counts as a file, so load_config
      // fails to open it instead of going on without one.
      config_file = arg.substr(9);
    } else {
      std::fprintf(stderr, "stillvane-relay: unknown argument %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  auto config = relay::load_config(relay::process_environment, config_file);
  if (!config.ok()) {
    std::fprintf(stderr, "stillvane-relay: %s\n", config.error().text.c_str());
    return 1;
  }
  raise_descriptor_limit();
  // With line buffering each log line goes out when its newline is written. The buffering must be
  // set before the stream is used, and each earlier write to stderr leads to a return.
  std::setvbuf(stderr, nullptr, _IOLBF, 0);

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    // The enclosing block destroys the server before the loop is released. The settings are moved
    // into it, so config must not be read after this.
    relay::Server server{std::move(config).value(),
                         [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }};
    if (auto listening = server.listen(); !listening.ok()) {
      std::fprintf(stderr, "stillvane-relay: %s\n", listening.error().text.c_str());
      status = 1;
    } else {
      std::fprintf(stderr, "stillvane-relay: listening on http://%s\n", server.address().c_str());
      // The plus sign turns the lambda into the plain function pointer GLib takes. GLib calls it
      // from the main loop and not inside the signal handler, so it may call g_main_loop_quit.
      auto quit = +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(l));
        return G_SOURCE_REMOVE;
      };
      // Installed only once the relay is listening; until then either signal has its default
      // effect and ends the process.
      g_unix_signal_add(SIGTERM, quit, loop);
      g_unix_signal_add(SIGINT, quit, loop);
      g_main_loop_run(loop);
    }
  }
  g_main_loop_unref(loop);
  return status;
}
