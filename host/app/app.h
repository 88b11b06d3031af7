// The program: start-up, the main window, the tray, and the event loop.
#pragma once
#include "app/web_bridge.h"

namespace host::app {

// What a program built around the app (a benchmark) may change; the shipped program changes
// nothing.
struct Hooks {
  CallObserver *observer = nullptr;   // told of every page message
  bool hardware_acceleration = false; // hardware-accelerated compositing in the web view
};

// Parses the command line, builds the application and runs the GUI event loop until "Quit".
// Returns the process's exit status.
int run(int argc, char **argv, const Hooks &hooks = {});

} // namespace host::app
