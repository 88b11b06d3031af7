/*
 * Turns named members of a call's JSON arguments into typed values or an error text. Readers that
 * need the member present go through member(), which supplies the missing-key failure, and then
 * check the JSON type themselves; optional_text() looks the key up itself, since absence is no
 * failure there. Refusals are worded by fail(), which adds the command's name through
 * args_error(). Typed values are returned as copies, so they outlive the arguments object.
 */
#include "bridge/args.h"

namespace host::bridge {

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

Error Args::fail(std::string_view key, std::string_view reason) const {
  return Error{args_error(m_command, key, reason)};
}

// The pointer leads into the caller's JSON, so it is good only while that object lives unchanged.
// The reason names the command and key although args_error() puts both in front of it, so a
// missing key shows them twice.
Result<const json *> Args::member(std::string_view key) const {
  if (m_object.is_object()) {
    auto it = m_object.find(key);
    if (it != m_object.end())
      return &*it;
  }
  std::string reason = "command ";
  reason.append(m_command).append(" missing required key ").append(key);
  return fail(key, reason);
}

Result<std::string> Args::text(std::string_view key) const {
  auto m = member(key);
  if (!m.ok())
    return m.error();
  const json &v = *m.value();
  if (!v.is_string())
    return fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (!m_object.is_object())
    return std::optional<std::string>{};
  auto it = m_object.find(key);
  // Null is tested before the string check, so it reads as none where text() would refuse it.
  if (it == m_object.end() || it->is_null())
    return std::optional<std::string>{};
  if (!it->is_string())
    return fail(key, invalid_type(*it, "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::uint16_t> Args::u16(std::string_view key) const {
  auto m = member(key);
  if (!m.ok())
    return m.error();
  const json &v = *m.value();
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > 65535)
      return fail(key, invalid_value(v, "u16"));
    return static_cast<std::uint16_t>(v.get<std::uint64_t>());
  }
  // The parser stores non-negative integers as unsigned, so this branch sees negatives and signed
  // values built in code: -1 fails here and 65536 above, both before the cast could wrap them.
  // 80.0 is a float and falls through to the type failure.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 65535)
      return fail(key, invalid_value(v, "u16"));
    return static_cast<std::uint16_t>(n);
  }
  return fail(key, invalid_type(v, "u16"));
}

Result<json> Args::value(std::string_view key) const {
  auto m = member(key);
  if (!m.ok())
    return m.error();
  return *m.value();
}

Result<json> Args::object(std::string_view key) const {
  auto m = member(key);
  if (!m.ok())
    return m.error();
  if (!m.value()->is_object())
    return fail(key, invalid_type(*m.value(), "a map"));
  return *m.value();
}

Result<json> Args::array(std::string_view key) const {
  auto m = member(key);
  if (!m.ok())
    return m.error();
  if (!m.value()->is_array())
    return fail(key, invalid_type(*m.value(), "a sequence"));
  return *m.value();
}

Result<std::vector<std::pair<std::string, std::string>>>
Args::string_map(std::string_view key) const {
  auto m = member(key);
  if (!m.ok())
    return m.error();
  const json &v = *m.value();
  if (!v.is_object())
    return fail(key, invalid_type(v, "a map"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    // One non-string member refuses the whole map, and the failure names the outer key, not the
    // member.
    if (!it.value().is_string())
      return fail(key, invalid_type(it.value(), "a string"));
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

} // namespace host::bridge
