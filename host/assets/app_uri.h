// What counts as the app's own page: stillvane://localhost/…, nothing else.
#pragma once
#include "shared/lists.h"

#include <string>
#include <string_view>

namespace host::assets {

inline constexpr std::string_view kScheme = shared::kAppScheme;
inline constexpr std::string_view kHost = shared::kAppHost;
inline constexpr std::string_view kIndexUri = shared::kAppIndexUri;

// True for a well-formed URI with the app's scheme and host, and no user, password or port.
bool is_app_uri(std::string_view uri) noexcept;

// Whether the view may load `uri`: the app's own page only. A view driven by WebKitWebDriver may
// also show the empty document a driver starts its sessions on.
bool is_allowed_navigation(std::string_view uri, bool controlled_by_automation) noexcept;

// The content-security policy the page is served with. The page may fetch from its own origin
// (its long answers) and from `connect_origin`, the one outside origin.
std::string content_security_policy(std::string_view connect_origin);

} // namespace host::assets
