// Reads a call's named arguments into typed values, with the failure texts the page sees.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::bridge {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string args_error(std::string_view command, std::string_view key, std::string_view reason);

class Args {
public:
  // `object` is the call's arguments object; anything else reads as an object with no members.
  Args(std::string_view command, const json &object) : m_command{command}, m_object{object} {}

  std::string_view command() const noexcept { return m_command; }

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // A JSON string, null or a missing member (both of the latter read as none).
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer from 0 to 65535.
  Result<std::uint16_t> u16(std::string_view key) const;
  // Any JSON value, present.
  Result<json> value(std::string_view key) const;
  // An object whose every member is a string; the members' order is not promised to callers.
  Result<std::vector<std::pair<std::string, std::string>>> string_map(std::string_view key) const;
  // A JSON object, present.
  Result<json> object(std::string_view key) const;
  // A JSON array, present.
  Result<json> array(std::string_view key) const;

private:
  // The member, or the missing-key failure.
  Result<const json *> member(std::string_view key) const;
  Error fail(std::string_view key, std::string_view reason) const;

  std::string_view m_command;
  const json &m_object;
};

} // namespace host::bridge
