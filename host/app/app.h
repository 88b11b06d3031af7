// The program: start-up, the main window, the tray, and the event loop.
#pragma once

namespace host::app {

// Parses the command line, builds the application and runs the GUI event loop until "Quit".
// Returns the process's exit status.
int run(int argc, char **argv);

} // namespace host::app
