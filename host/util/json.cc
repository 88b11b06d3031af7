/*
 * Words the errors for a JSON value of the wrong kind or content. One function turns the value
 * into a short phrase, and two wrappers set it between a fixed prefix and the caller's
 * expectation. Strings are escaped and floats always show what they are, so the phrase stays on
 * one line and tells an integer from a float or a quoted text.
 */
#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace host {
namespace {

// Quotes a string the way the reader's messages show it: double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string &s) {
  std::string out = "\"";
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative, pass the c <
  // 0x20 test and be escaped. This way UTF-8 sequences are copied through intact.
  for (unsigned char c : s) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  if (std::isnan(d))
    return "NaN";
  if (std::isinf(d))
    return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Fixed notation can outgrow the buffer: 1e300 takes 301 digits. to_chars then reports an error
  // and to_string, which sizes its own result, takes over.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = ec == std::errc{} ? std::string(buf, end) : std::to_string(d);
  // A float always shows a decimal point, so 2.0 is never mistaken for the integer 2.
  if (s.find('.') == std::string::npos)
    s += ".0";
  return s;
}

} // namespace

std::string describe_unexpected(const json &value) {
  switch (value.type()) {
  case json::value_t::string: return "string " + quoted(value.get_ref<const std::string &>());
  case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
  // Read as uint64_t because values above the int64_t maximum, such as 18446744073709551615, would
  // turn negative in the branch above.
  case json::value_t::number_unsigned:
    return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
  case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
  case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case json::value_t::null: return "null";
  case json::value_t::object: return "map";
  case json::value_t::array: return "sequence";
  default: return "unit value";
  }
}

std::string invalid_type(const json &value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json &value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

} // namespace host
