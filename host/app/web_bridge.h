// Carries page calls between the web view and the router: the injected invoke entry point, the
// reply-capable message handler, and the platform services' page-side scripts.
#pragma once
#include "bridge/router.h"

#include <webkit2/webkit2.h>

namespace host::app {

// Installs the bridge into `manager`. Calls are accepted only while the view showing them is on
// the app's own page; `view_of` names that view for a call.
void install_bridge(WebKitUserContentManager *manager, const bridge::Router &router,
                    WebKitWebView *(*view_of)(WebKitUserContentManager *));

} // namespace host::app
