// The private scheme that serves the packaged page to the app's own views.
#pragma once
#include <webkit2/webkit2.h>

namespace host::app {

// Registers "stillvane" on `context` as a secure scheme. `is_own_view` tells whether a request's
// view is one the app created.
void register_scheme(WebKitWebContext *context, bool (*is_own_view)(WebKitWebView *));

} // namespace host::app
