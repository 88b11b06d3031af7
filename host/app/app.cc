#include "app/app.h"

#include "app/commands.h"
#include "app/tray.h"
#include "app/window.h"
#include "assets/assets.h"
#include "bridge/router.h"
#include "config.h"
#include "services/setup.h"
#include "sql/service.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace host::app {
namespace {

struct Options {
  bool automation = false;
};

constexpr const char *kHelp = "Usage: stillvane [OPTION]\n"
                              "A quiet inbox for what needs you.\n\n"
                              "  --help            show this help and exit\n"
                              "  --version         show the version and exit\n"
                              "  --automation      let WebKitWebDriver drive the window (for testing)\n"
                              "  --check-services  show which sources are set up for sign-in (the build's\n"
                              "                    values and services.conf) and exit; 1 if one is wrong\n";

struct App {
  Options options;
  Hooks hooks;
  GtkApplication *gtk = nullptr;
  WebKitWebContext *context = nullptr;
  bridge::Router router;
  void *indicator_library = nullptr;
};

[[noreturn]] void fatal(const std::string &message) {
  std::fprintf(stderr, "stillvane: %s\n", message.c_str());
  std::exit(1);
}

void show_main(App *app, const std::string &activation_token = {}) {
  if (GtkWindow *window = find_main_window(app->gtk))
    bring_back(window, activation_token);
}

WebKitWebView *on_automation_create_view(WebKitAutomationSession *, gpointer data) noexcept {
  auto *app = static_cast<App *>(data);
  WebKitWebView *view = create_main_window(app->gtk, app->context, app->router,
                                           {.controlled_by_automation = true,
                                            .load_page = false,
                                            .hardware_acceleration = app->hooks.hardware_acceleration,
                                            .observer = app->hooks.observer});
  // A driver that ends its session closes the view; with it ends the program.
  g_signal_connect_swapped(view, "close", G_CALLBACK(g_application_quit), app->gtk);
  return view;
}

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session,
                           gpointer data) noexcept {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, 0, 0, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The setup step: the tray, then the focus.
void setup(App *app) {
  auto library = load_indicator_library();
  if (!library.ok())
    fatal(library.error().text);
  app->indicator_library = library.value();
  auto tray = create_tray(app->indicator_library, config::kAppId,
                          {.normal = assets::icon("icon-128.png"),
                           .attention = assets::icon("icon-128-attention.png")},
                          {.show = [app] { show_main(app); },
                           .quit = [app] { g_application_quit(G_APPLICATION(app->gtk)); }});
  if (!tray.ok())
    fatal("Failed to setup app: " + tray.error().text);
  if (GtkWindow *window = find_main_window(app->gtk))
    gtk_window_present(window);
}

void on_activate(GtkApplication *, gpointer data) noexcept {
  auto *app = static_cast<App *>(data);
  if (app->context)
    return; // already running; a second activation changes nothing
  // The tray keeps the program alive, with or without a visible window.
  g_application_hold(G_APPLICATION(app->gtk));
  app->context = create_web_context(app->options.automation);
  if (app->options.automation)
    g_signal_connect(app->context, "automation-started", G_CALLBACK(on_automation_started), app);
  else
    create_main_window(app->gtk, app->context, app->router,
                       {.hardware_acceleration = app->hooks.hardware_acceleration,
                        .observer = app->hooks.observer});
  // The web process is starting now and the window is about to be mapped: the tray is set up
  // once the main loop is free, so neither waits for it.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) noexcept -> gboolean {
    setup(static_cast<App *>(data));
    return G_SOURCE_REMOVE;
  }, app, nullptr);
}

Options parse_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--version") {
      std::printf("%s %s\n", config::kProductName, config::kVersion);
      std::exit(0);
    } else if (arg == "--check-services") {
      // Before any display is needed, so it works from a plain terminal or a script.
      std::exit(services::check(config::kAppId, stdout));
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else {
      std::fprintf(stderr, "stillvane: unknown option %s\nTry 'stillvane --help'.\n", argv[i]);
      std::exit(2);
    }
  }
  return options;
}

} // namespace

int run(int argc, char **argv, const Hooks &hooks) {
  App app;
  app.options = parse_options(argc, argv);
  app.hooks = hooks;
  g_set_prgname("stillvane");
  g_set_application_name(config::kProductName);

  // The commands first, then the window and tray.
  register_commands(app.router,
                    {.notification_activated = [&app](const std::string &token) { show_main(&app, token); },
                     .tray_attention = set_tray_attention});

  // Every instance is independent: two can run side by side on the same database.
  app.gtk = gtk_application_new(config::kAppId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app.gtk, "activate", G_CALLBACK(on_activate), &app);
  // A session ending asks politely; leave the same way "Quit" does.
  g_unix_signal_add(SIGTERM, +[](gpointer gtk) noexcept -> gboolean {
    g_application_quit(G_APPLICATION(gtk));
    return G_SOURCE_REMOVE;
  }, app.gtk);

  char *no_args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app.gtk), 1, no_args);
  sql::close_all();
  return status;
}

} // namespace host::app
