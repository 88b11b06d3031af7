/*
 * Answers the web view's requests for the app's own URI scheme. register_scheme ties the scheme to
 * on_request, which first checks the asking view, the page it shows and the requested address. A
 * path under bridge::kAnswerPath then gets the stream of a long command answer, and other paths
 * are looked up among the assets. Whatever fails a check or isn't found ends in refuse, so the
 * page gets an error instead of waiting.
 */
#include "app/scheme.h"

#include "assets/app_uri.h"
#include "assets/assets.h"
#include "bridge/streamed_answer.h"
#include "config.h"
#include "util/glib_ptr.h"

#include <string>

namespace host::app {
namespace {

// WebKit does not take the error over, so it is freed here.
void refuse(WebKitURISchemeRequest *request, GIOErrorEnum code, const char *message) {
  GError *error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Text types get a charset so that the page need not guess it: "text/html" becomes "text/html;
// charset=utf-8", while "image/png" stays as it is.
std::string content_type(const assets::Asset &asset) {
  std::string type{asset.mime_type};
  if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
    type += "; charset=utf-8";
  return type;
}

// WebKit calls this from C code, which an exception must not cross, so the catch at the end turns
// one into a failed request.
void on_request(WebKitURISchemeRequest *request, gpointer data) noexcept try {
  auto is_own_view = reinterpret_cast<bool (*)(WebKitWebView *)>(data);
  WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
  const char *view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Only the app's own views, while they show the app's own page, may read its assets.
  if (!view || !is_own_view(view) || !view_uri || !assets::is_app_uri(view_uri) ||
      !assets::is_app_uri(webkit_uri_scheme_request_get_uri(request)))
    return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "Not allowed");

  const char *path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view{path}.starts_with(bridge::kAnswerPath)) {
    // A long answer's one fetch: its body is written while the page reads it.
    auto body = glib::take_ref(bridge::take_answer(path));
    if (!body)
      return refuse(request, G_IO_ERROR_NOT_FOUND, "Not found");
    // The length is given as -1, meaning unknown, because the body is still being written.
    auto response = glib::take_ref(webkit_uri_scheme_response_new(body.get(), -1));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    return webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  const assets::Asset *asset = assets::lookup(path);
  auto body = asset ? assets::contents(*asset) : std::nullopt;
  if (!body)
    return refuse(request, G_IO_ERROR_NOT_FOUND, "Not found");

  auto size = static_cast<gint64>(body->size());
  // g_bytes_new copies the data, so the stream stays valid when WebKit reads it after this
  // function has returned and `body` is gone.
  auto bytes = glib::BytesPtr{g_bytes_new(body->data(), body->size())};
  auto stream = glib::take_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::take_ref(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  auto type = content_type(*asset);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());

  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              assets::content_security_policy(config::kSlackApiOrigin).c_str());
  // No "nosniff": WebKit then drops the stylesheet of a custom-scheme response, and every type
  // served here is set by us anyway.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
} catch (...) {
  refuse(request, G_IO_ERROR_FAILED, "Internal error");
}

} // namespace

// `is_own_view` travels as the callback's user data and on_request casts it back, so both casts
// must name the same function type.
void register_scheme(WebKitWebContext *context, bool (*is_own_view)(WebKitWebView *)) {
  std::string scheme{assets::kScheme};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         reinterpret_cast<gpointer>(is_own_view), nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // A secure context is what gives the page crypto.subtle.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace host::app
