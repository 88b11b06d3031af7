// The pure half of the loopback receiver: reading one HTTP/1.1 request from raw bytes, and the
// query rules of the OAuth redirect. No I/O here, so every function can be unit-tested and fuzzed.
#pragma once
#include "util/utf8.h"
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host::oauth_callback {

using QueryMap = std::map<std::string, std::string>;

// `parse_query`: split at "&", skip empty pieces, split each at its first "=",
// percent-decode name and value ("+" stays "+", a "%" without two hex digits stays), drop a pair
// whose name or value is not UTF-8, and let a later pair replace an earlier one.
QueryMap parse_query(std::string_view query);

// Everything after the first "?" of a request target, further "?" included; empty without one.
std::string_view query_of_target(std::string_view target);

// Reads one request from the bytes of a connection as they arrive. The request is complete when
// its head (up to the empty line) and the body its Content-Length announces have arrived.
class RequestReader {
public:
  enum class State { NeedMore, Complete, Malformed };

  static constexpr std::size_t kMaxHead = 64 * 1024;
  static constexpr std::size_t kMaxBody = 1024 * 1024;

  State feed(std::string_view bytes);
  State state() const noexcept { return m_state; }
  // The request target exactly as sent (path and query, still percent-encoded); Complete only.
  const std::string &target() const noexcept { return m_target; }

private:
  State parse_head(std::string_view head);

  State m_state = State::NeedMore;
  std::string m_buffer;
  std::string m_target;
  std::optional<std::size_t> m_head_end; // offset of the body once the head is read
  std::size_t m_body_length = 0;
};

} // namespace host::oauth_callback
