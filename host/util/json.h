// The JSON types used throughout the host. Member order is kept wherever the page's order matters
// (request bodies, OAuthCallback), so the host uses ordered_json everywhere.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace host {

using json = nlohmann::ordered_json;

// How the JSON reader names a value it did not expect, e.g. `string "17652"`, `integer `3``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_unexpected(const json &value);

// "invalid type: {unexpected}, expected {expected}" — the value has the wrong kind.
std::string invalid_type(const json &value, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}" — the kind is right but the value is not.
std::string invalid_value(const json &value, std::string_view expected);

} // namespace host
