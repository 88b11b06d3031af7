/*
 * Passes the command line to `run` and returns its result.
 */
#include "app/app.h"

int main(int argc, char **argv) { return host::app::run(argc, argv); }
