// Start-up trace for the benchmark's programs only; the shipped program never includes it.
//
// Marks go to stderr as `bench-probe mark <name> <CLOCK_MONOTONIC ns>`; bench_launch turns them into
// times from exec. trace_startup() watches, from outside the program, through signal emission
// hooks on the classes (no pointer into the app is needed):
//   gtk-ready          GDK has opened the display (inside gtk_init, before GTK's modules and settings)
//   load-asked         the program asks a web view for its first page (webkit_web_view_load_uri,
//                      wrapped below; the trace script is added to the view first), which launches
//                      the web process
//   app-startup        GApplication "startup" has run its class handler (the application has
//                      registered on the session bus; GTK's own start-up for it is done)
//   activate           "activate" begins
//   view-added         the web view goes into its window
//   load-started / load-committed / load-finished   the view's "load-changed" (the first comes once
//                      the web process has been launched and has begun the page's load)
//   window-mapped      the first top-level window is mapped on the display
// and, from a script added to the view's user content at document start:
//   page-script        the first script of the document runs
//   first-data         the first reply to a mentions read settles on the page
//   triage-drawn       the first Triage commit showing the count line is in the document
//   triage-painted     the frame after the one that painted the first Triage commit showing the
//                      count line (the real list: cards on screen, or the empty state)
// The probe adds `call:<command>` at the first arrival of each command (probe.h).
#pragma once
#include "probe.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <dlfcn.h>

namespace stillvane_bench {

inline void mark(const char *name) {
  std::fprintf(stderr, "bench-probe mark %s %lld\n", name, monotonic_ns());
  std::fflush(stderr);
}

// Posts through the handler the page's own calls use, so the probe sees them in order with the
// calls. The list the root reads is any select on the mentions table whose reply holds rows
// (the statement itself may change; the figure should follow it).
constexpr const char *kTraceScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.stillvane;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const mark = (m) => { try { post({ probe: 'mark:' + m }).catch(() => {}); } catch (e) {} };
  mark('page-script');
  let dataSeen = false;
  const own = handler.postMessage;
  handler.postMessage = function (text) {
    const reply = own.call(handler, text);
    let message = text;
    if (!dataSeen && typeof text === 'string') { try { message = JSON.parse(text); } catch (e) { message = null; } }
    const q = message && message.args && message.args.query;
    if (!dataSeen && message && message.cmd === 'plugin:sql|select' && typeof q === 'string' &&
        /\bfrom\s+mentions\b/i.test(q))
      reply.then(() => { if (!dataSeen) { dataSeen = true; mark('first-data'); } }, () => {});
    return reply;
  };
  let painted = false;
  const check = () => {
    if (painted) return;
    const count = document.querySelector('[data-testid="triage-count"]');
    if (!count || !dataSeen) return;
    const n = parseInt(count.textContent || '', 10);
    const cards = document.querySelectorAll('[data-testid="mention-card"]').length;
    if (!(n === 0 || cards > 0)) return;
    painted = true;
    observer.disconnect();
    mark('triage-drawn');
    requestAnimationFrame(() => requestAnimationFrame(() => mark('triage-painted:' + n)));
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, characterData: true });
})();)JS";

namespace detail {

inline gboolean mark_hook(GSignalInvocationHint *, guint, const GValue *, gpointer name) {
  mark(static_cast<const char *>(name));
  return TRUE;
}

inline gboolean once_hook(GSignalInvocationHint *, guint, const GValue *, gpointer name) {
  mark(static_cast<const char *>(name));
  return FALSE; // removes the hook
}

// The first top-level window on the display.
inline gboolean map_hook(GSignalInvocationHint *, guint n, const GValue *values, gpointer) {
  if (n < 1 || !GTK_IS_WINDOW(g_value_get_object(&values[0])))
    return TRUE;
  mark("window-mapped");
  return FALSE;
}

inline gboolean load_hook(GSignalInvocationHint *, guint n, const GValue *values, gpointer) {
  if (n < 2)
    return TRUE;
  switch (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]))) {
  case WEBKIT_LOAD_STARTED: mark("load-started"); break;
  case WEBKIT_LOAD_COMMITTED: mark("load-committed"); break;
  case WEBKIT_LOAD_FINISHED: mark("load-finished"); return FALSE;
  default: break;
  }
  return TRUE;
}

inline void add_trace_script(WebKitWebView *view) {
  g_object_set_data(G_OBJECT(view), "bench-trace", GINT_TO_POINTER(1));
  WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript *script =
      webkit_user_script_new(kTraceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

inline gboolean add_hook(GSignalInvocationHint *, guint n, const GValue *values, gpointer) {
  if (n < 2)
    return TRUE;
  auto *child = static_cast<GObject *>(g_value_get_object(&values[1]));
  if (!child || !WEBKIT_IS_WEB_VIEW(child))
    return TRUE;
  mark("view-added");
  // A view a driver loads itself never passes through the wrapper below.
  if (!g_object_get_data(child, "bench-trace"))
    add_trace_script(WEBKIT_WEB_VIEW(child));
  return FALSE;
}

inline void hook(GType type, const char *signal, GSignalEmissionHook fn, const char *name) {
  g_type_class_unref(g_type_class_ref(type)); // the signal exists once the class does
  guint id = g_signal_lookup(signal, type);
  if (id)
    g_signal_add_emission_hook(id, 0, fn, const_cast<char *>(name), nullptr);
}

// The hooks on GTK's and WebKit's widget classes, once the display is open.
inline gboolean display_hook(GSignalInvocationHint *, guint, const GValue *, gpointer) {
  mark("gtk-ready");
  hook(GTK_TYPE_CONTAINER, "add", add_hook, nullptr);
  hook(WEBKIT_TYPE_WEB_VIEW, "load-changed", load_hook, nullptr);
  hook(GTK_TYPE_WIDGET, "map-event", map_hook, nullptr);
  return FALSE;
}

inline gboolean startup_hook(GSignalInvocationHint *, guint, const GValue *, gpointer) {
  mark("app-startup");
  hook(G_TYPE_APPLICATION, "activate", once_hook, "activate");
  return FALSE;
}

} // namespace detail

// Installs the hooks; call first thing in main, before GTK starts.
inline void trace_startup() {
  mark("main");
  detail::hook(GDK_TYPE_DISPLAY_MANAGER, "display-opened", detail::display_hook, nullptr);
  detail::hook(G_TYPE_APPLICATION, "startup", detail::startup_hook, nullptr);
}

} // namespace stillvane_bench

// The program's own calls to webkit_web_view_load_uri bind to this definition (it is in the
// executable), which marks the first one and hands every one to WebKit's. Include this header in
// one file of a program only.
extern "C" void webkit_web_view_load_uri(WebKitWebView *view, const char *uri) {
  using Real = void (*)(WebKitWebView *, const char *);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool first = true;
  if (first) {
    first = false;
    stillvane_bench::mark("load-asked");
    if (!g_object_get_data(G_OBJECT(view), "bench-trace"))
      stillvane_bench::detail::add_trace_script(view);
  }
  real(view, uri);
}
