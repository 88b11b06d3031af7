/*
 * Decodes characters off the front until none remain or one is ill-formed; empty input passes.
 */
#include "util/utf8.h"

namespace host {

bool is_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    Utf8Char c = decode_utf8(bytes);
    if (c.length == 0)
      return false;
    bytes.remove_prefix(c.length);
  }
  return true;
}

} // namespace host
