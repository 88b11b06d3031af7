/*
 * Checks what the app sent and writes the JSON for both directions. read_grant gives either a
 * Grant or the first Refusal that applies; a Grant goes on to upstream_body, which adds the
 * credentials, and a Refusal to refusal_body. Nothing here keeps state or does any I/O.
 */
#include "relay/exchange.h"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace relay {

std::string refusal_body(const Refusal &refusal) {
  return nlohmann::ordered_json{{"error", refusal.error}, {"error_description", refusal.description}}.dump();
}

bool is_json_media_type(const char *content_type) {
  if (!content_type)
    return false;
  std::string_view type = content_type;
  // Without a semicolon, find gives npos and substr keeps the whole text.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && g_ascii_isspace(type.back()))
    type.remove_suffix(1);
  while (!type.empty() && g_ascii_isspace(type.front()))
    type.remove_prefix(1);
  // The length is compared first because the view has no terminator of its own and because a
  // longer type such as application/json5 must not match on its prefix.
  return type.size() == 16 && g_ascii_strncasecmp(type.data(), "application/json", 16) == 0;
}

std::variant<Grant, Refusal> read_grant(std::string_view body, const Config &config) {
  // Invalid UTF-8 fails the parse like any other malformed text.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return refusal::kNotJson;
  const auto is_text = [&](const char *name) { return value.contains(name) && value[name].is_string(); };
  // Exactly three members with these three names present leaves no room for an unknown one. The
  // text checks also make the string reads below valid.
  if (value.size() != 3 || !is_text("grant_type") || !is_text("code") || !is_text("redirect_uri"))
    return refusal::kShape;
  if (value["grant_type"].get_ref<const std::string &>() != "authorization_code")
    return refusal::kGrantType;
  Grant grant{value["code"].get<std::string>(), value["redirect_uri"].get<std::string>()};
  if (grant.code.empty())
    return refusal::kEmptyCode;
  // An exact text comparison: a trailing slash or a different letter case is refused.
  if (grant.redirect_uri != config.redirect_uri)
    return refusal::kRedirectUri;
  return grant;
}

std::string upstream_body(const Grant &grant, const Config &config) {
  // dump() throws on invalid UTF-8, but the parse has vetted the grant's texts and load_config the
  // id and secret.
  return nlohmann::ordered_json{{"grant_type", "authorization_code"},
                                {"client_id", config.client_id},
                                {"client_secret", config.client_secret},
                                {"code", grant.code},
                                {"redirect_uri", grant.redirect_uri}}
      .dump();
}

} // namespace relay
