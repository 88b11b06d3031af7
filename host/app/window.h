// The main window and its web view.
#pragma once
#include "app/web_bridge.h"
#include "bridge/router.h"

#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace host::app {

struct WindowOptions {
  bool controlled_by_automation = false;
  bool load_page = true; // an automation session loads the page itself
  // Software compositing unless asked: under Mesa the hardware path costs start-up and memory
  // for no visible gain in a calm UI. A benchmark build asks, to keep weighing that choice.
  bool hardware_acceleration = false;
  CallObserver *observer = nullptr; // told of every page message; see install_bridge
};

// Creates the web context the app's views share: the private scheme, no stored website data.
WebKitWebContext *create_web_context(bool automation);

// Creates the window `main` with its web view: 1280×800, at least 960×640, closing only hides it.
WebKitWebView *create_main_window(GtkApplication *app, WebKitWebContext *context,
                                  const bridge::Router &router, const WindowOptions &options);

// Paints `window` itself in the page's background. The web view shows what is under it until the
// web process has drawn its first frame, a few hundred milliseconds after the window is on
// screen; this way that is the page's colour rather than GTK's window grey.
void paint_page_background(GtkWidget *window);

// The window `main`, or null when there is none.
GtkWindow *find_main_window(GtkApplication *app);

// Un-minimizes, shows and focuses the window; each step is tried even if one fails.
// `activation_token`, when there is one, is the desktop's leave to take the focus (a clicked
// notification's), which a focus-stealing guard would otherwise refuse.
void bring_back(GtkWindow *window, const std::string &activation_token = {});

// True for views created by create_main_window.
bool is_own_view(WebKitWebView *view);

} // namespace host::app
