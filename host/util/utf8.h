// The one UTF-8 decoder of the host, for every module that takes text from outside.
#pragma once
#include <cstddef>
#include <string_view>

namespace host {

// One character read from the front of some bytes.
struct Utf8Char {
  char32_t code_point; // meaningful only when `length` is not 0
  std::size_t length;  // bytes of the well-formed sequence; 0 when it is ill-formed
  std::size_t invalid; // when ill-formed: the length of its maximal subpart, at least 1
};

// Decodes the character at the front of `bytes`, which must not be empty. Overlong forms,
// surrogates and code points past U+10FFFF are ill-formed; a NUL byte is a character.
inline Utf8Char decode_utf8(std::string_view bytes) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  unsigned char c = p[0];
  if (c < 0x80)
    return {c, 1, 0};
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF; // the range the second byte must lie in
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= bytes.size())
      return {0, 0, k};
    unsigned char b = p[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
      return {0, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, 0};
}

// Whether all of the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes) noexcept;

} // namespace host
