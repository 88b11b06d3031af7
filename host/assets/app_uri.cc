/*
 * Decides which addresses count as the app's own page and composes the policy that page is served
 * with. Both the bridge and the navigation check rest on is_app_uri.
 */
#include "assets/app_uri.h"

#include "util/glib_ptr.h"

#include <glib.h>

namespace host::assets {

bool is_app_uri(std::string_view uri) noexcept {
  std::string text{uri};
  GError *error = nullptr;
  GUri *parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!parsed) {
    g_clear_error(&error);
    return false;
  }
  const char *scheme = g_uri_get_scheme(parsed);
  const char *host = g_uri_get_host(parsed);
  bool ok = scheme && host && scheme == kScheme && host == kHost &&
            g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

bool is_allowed_navigation(std::string_view uri, bool controlled_by_automation) noexcept {
  return is_app_uri(uri) || (controlled_by_automation && uri == "about:blank");
}

std::string content_security_policy(std::string_view connect_origin) {
  std::string csp = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                    "img-src 'self' data:; font-src 'self'; connect-src 'self' ";
  // Lands inside connect-src, after the space that ends the text above. An empty origin leaves
  // 'self' alone there.
  csp.append(connect_origin);
  csp += "; base-uri 'none'; form-action 'none'; frame-src 'none'; object-src 'none'";
  return csp;
}

} // namespace host::assets
