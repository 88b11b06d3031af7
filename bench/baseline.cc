// The benchmark's baseline: the least a GTK program needs to show the packaged page. One window,
// one web view, the private scheme serving the same bytes, and a reply-capable message handler
// that answers every call at once with a canned value. The web context and view settings match
// the app's, so what the app costs beyond this is the app's own doing.
//
//   bench_baseline               loads the page at once
//   bench_baseline --automation  waits for WebKitWebDriver to ask for the view
#include "assets/assets.h"
#include "probe.h"
#include "trace.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr const char *kIndexUri = "stillvane://localhost/index.html";

// The page reaches the host through window.__STILLVANE__.invoke, and the app's injected script
// makes a call as the document starts: the baseline does both, so the first call arrives at the
// same point of page loading in either program.
constexpr const char *kInvokeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.stillvane;
  const invoke = (cmd, args = {}, options) =>
    handler.postMessage({ cmd, args: args ?? {}, options: options ?? null });
  Object.defineProperty(window, '__STILLVANE__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
  invoke('plugin:notification|is_permission_granted').catch(() => {});
})();)JS";

GtkWidget *g_window = nullptr;

void on_request(WebKitURISchemeRequest *request, gpointer) {
  const host::assets::Asset *asset =
      host::assets::lookup(webkit_uri_scheme_request_get_path(request));
  auto body = asset ? host::assets::contents(*asset) : std::nullopt;
  if (!body) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes *bytes = g_bytes_new(body->data(), body->size());
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  std::string type{asset->mime_type};
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                   type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Canned answers, so the page's start-up takes the same path as in the app (an empty database):
// the load answers a database id, reads answer no rows, writes answer nothing changed.
JSCValue *canned_answer(JSCContext *context, JSCValue *message) {
  JSCValue *cmd = jsc_value_object_get_property(message, "cmd");
  char *name = jsc_value_to_string(cmd);
  g_object_unref(cmd);
  JSCValue *value = nullptr;
  if (g_strcmp0(name, "plugin:sql|load") == 0)
    value = jsc_value_new_string(context, "sqlite:stillvane.db");
  else if (g_strcmp0(name, "plugin:sql|select") == 0)
    value = jsc_value_new_array(context, G_TYPE_NONE);
  else if (g_strcmp0(name, "plugin:sql|execute") == 0)
    value = jsc_value_new_from_json(context, "[0,0]");
  else
    value = jsc_value_new_boolean(context, TRUE);
  g_free(name);
  return value;
}

gboolean on_message(WebKitUserContentManager *, JSCValue *message,
                    WebKitScriptMessageReply *reply, gpointer) {
  auto probe = stillvane_bench::on_call(message);
  JSCValue *value = canned_answer(jsc_value_get_context(message), message);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

WebKitWebView *create_view(WebKitWebContext *context, bool automation) {
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  WebKitUserScript *script = webkit_user_script_new(
      kInvokeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "stillvane",
                                                                         nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::stillvane",
                   G_CALLBACK(on_message), nullptr);

  // The app's settings, so compositing and the rest are the same on both sides.
  WebKitSettings *settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-dns-prefetching", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  auto *view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, "settings",
      settings, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(view));
  return view;
}

WebKitWebView *on_create_web_view(WebKitAutomationSession *, gpointer context) {
  WebKitWebView *view = create_view(static_cast<WebKitWebContext *>(context), true);
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  return view;
}

void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session,
                           gpointer) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Baseline");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), context);
}

} // namespace

int main(int argc, char **argv) {
  stillvane_bench::trace_startup();
  bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  gtk_init(&argc, &argv);

  // The app's web context: no website data on disk, the web process sandboxed.
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "stillvane", on_request, nullptr, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "stillvane");

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 800);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);

  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  } else {
    WebKitWebView *view = create_view(context, false);
    webkit_web_view_load_uri(view, kIndexUri);
    gtk_widget_show_all(g_window);
  }
  gtk_main();
  return 0;
}
