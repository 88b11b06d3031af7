// The status-area icon with its two-item menu, through an indicator library loaded at run time.
#pragma once
#include "util/result.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>

namespace host::app {

struct TrayActions {
  std::function<void()> show; // "Show Stillvane"
  std::function<void()> quit; // "Quit"
};

// The tray's images, as PNG bytes: its own, and the one it shows while new mentions wait.
struct TrayIcons {
  std::string_view normal;
  std::string_view attention;
};

// The first indicator library that loads, or the fatal text when none does.
Result<void *> load_indicator_library();

// Builds the tray icon and keeps it for the life of the process. Failures carry the cause.
Status create_tray(void *library, const std::string &app_id, const TrayIcons &icons,
                   TrayActions actions);

// Shows the attention state (status "attention" with the attention image) or the normal one.
// Asked before the tray exists, the tray starts in that state.
void set_tray_attention(bool attention);

} // namespace host::app
