// Carries page calls between the web view and the router: the injected invoke entry point, the
// reply-capable message handler, and the platform services' page-side scripts.
#pragma once
#include "bridge/router.h"

#include <webkit2/webkit2.h>

namespace host::app {

// Watches the page's messages from outside the program, such as a benchmark's timing probe. Both
// calls come on the main thread, from inside the message handler.
class CallObserver {
public:
  virtual ~CallObserver() = default;
  // A message has arrived; nothing has been done with it yet.
  virtual void message_arrived(JSCValue *message) = 0;
  // The handler is done with that message. A command that answers later is still under way.
  virtual void message_handled() = 0;
};

// Installs the bridge into `manager`. Calls are accepted only while the view showing them is on
// the app's own page; `view_of` names that view for a call. `observer` may be null; it must
// outlive the manager.
void install_bridge(WebKitUserContentManager *manager, const bridge::Router &router,
                    WebKitWebView *(*view_of)(WebKitUserContentManager *),
                    CallObserver *observer);

} // namespace host::app
