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

// The first indicator library that loads, or the fatal text when none does.
Result<void *> load_indicator_library();

// Builds the tray icon and keeps it for the life of the process. Failures carry the cause.
Status create_tray(void *library, const std::string &app_id, std::string_view icon_png,
                   TrayActions actions);

} // namespace host::app
