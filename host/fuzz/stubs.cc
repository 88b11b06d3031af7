// Stand-ins linked into the bridge fuzzer in place of the modules that reach outside the
// process: the Secret Service, the HTTP client, the loopback listener, the desktop's URL
// handler and the notifications server. The real command files run their argument reading
// against these, so a well-formed call ends here instead of doing I/O.
#include "fuzz/stubs.h"

#include "http/http.h"
#include "http/response.h"
#include "keychain/keychain.h"
#include "oauth_callback/oauth_callback.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <atomic>

namespace fuzz {

std::atomic<unsigned> g_launches{0};
std::atomic<unsigned> g_notifications{0};

} // namespace fuzz

namespace host::keychain {

Result<std::optional<std::string>> get(const std::string &service, const std::string &account) {
  if (service.empty())
    return Error{"stub keychain: no service"};
  if (account.empty())
    return std::optional<std::string>{};
  return std::optional<std::string>{service + "/" + account};
}

Status set(const std::string &service, const std::string &, const std::string &secret) {
  if (service.empty() || secret.empty())
    return Error{"stub keychain: refused"};
  return ok();
}

Status remove(const std::string &service, const std::string &) {
  if (service.empty())
    return Error{"stub keychain: refused"};
  return ok();
}

} // namespace host::keychain

namespace host::http {

// The real requests hand their answer to parse_response; so do these, with the request's own
// bytes as the body, so the answer path is exercised too.
void get_json(std::string url, std::optional<std::string> bearer_token, Done done) {
  if (bearer_token)
    url += *bearer_token;
  done(parse_response(200, url));
}

void post_json(std::string url, std::optional<std::string> bearer_token, json body, Done done) {
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  (void)url;
  (void)bearer_token;
  done(parse_response(201, text));
}

void post_form(std::string url, std::optional<std::string> bearer_token, Form form, Done done) {
  (void)url;
  (void)bearer_token;
  done(parse_response(400, form_urlencode(form)));
}

} // namespace host::http

namespace host::oauth_callback {

void await_callback(std::uint16_t port, std::chrono::milliseconds, Done done) {
  if (port == 0)
    return done(Error{"stub receiver: no port"});
  done(OAuthCallback{std::to_string(port), std::nullopt});
}

// Each wait above answers at once, so there is never one to cancel.
bool cancel(std::uint16_t) { return false; }

} // namespace host::oauth_callback

// The desktop's URL handler and the notifications server. Defined here, these take the place
// of the library functions for every caller in the fuzzer binary.
extern "C" {

void g_app_info_launch_default_for_uri_async(const char *, GAppLaunchContext *, GCancellable *,
                                             GAsyncReadyCallback callback, gpointer user_data) {
  ++fuzz::g_launches;
  callback(nullptr, nullptr, user_data);
}

gboolean g_app_info_launch_default_for_uri_finish(GAsyncResult *, GError **error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "stub: nothing is launched");
  return FALSE;
}

gboolean notify_init(const char *) { return TRUE; }
gboolean notify_is_initted(void) { return TRUE; }

GList *notify_get_server_caps(void) {
  // Claim body markup so the escaping path runs.
  return g_list_append(nullptr, g_strdup("body-markup"));
}

// A plain object stands in for the notification: the real one's finalizer looks up the session
// bus. The texts are checked the way the server would receive them.
NotifyNotification *notify_notification_new(const char *summary, const char *body, const char *) {
  if (!g_utf8_validate(summary, -1, nullptr) || (body && !g_utf8_validate(body, -1, nullptr)))
    g_error("notification text that is not UTF-8");
  return static_cast<NotifyNotification *>(g_object_new(G_TYPE_OBJECT, nullptr));
}

void notify_notification_set_hint_string(NotifyNotification *, const char *, const char *) {}

gboolean notify_notification_show(NotifyNotification *, GError **error) {
  ++fuzz::g_notifications;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "stub: nothing is shown");
  return FALSE;
}

} // extern "C"
