// JSON text written straight from SQLite's values, for answers too large to build as json
// objects first (ten thousand rows of a few hundred bytes each). The text means exactly what
// dumping the equivalent json value with error_handler_t::replace would: the same escapes, one
// U+FFFD for every ill-formed UTF-8 sequence at the same places, reals that read back to the
// same double, NaN and infinity as null.
//
// Header-only so every build that compiles the SQL service gets it without a source list to
// keep in step.
#pragma once
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace host::sql::json_text {

namespace detail {

inline constexpr char kHex[] = "0123456789abcdef";

inline void u_escape(char *out, std::uint32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHex[(unit >> 12) & 0xf];
  out[3] = kHex[(unit >> 8) & 0xf];
  out[4] = kHex[(unit >> 4) & 0xf];
  out[5] = kHex[unit & 0xf];
}

inline void append_u_escape(std::string &out, std::uint32_t unit) {
  char escape[6];
  u_escape(escape, unit);
  out.append(escape, 6);
}

// Writes the \u escape of `cp` (a pair of surrogates beyond the first plane) to `out`, which
// has room for 12 bytes; answers its length.
inline std::size_t code_point_escape(char *out, std::uint32_t cp) {
  if (cp < 0x10000) {
    u_escape(out, cp);
    return 6;
  }
  u_escape(out, 0xd800 + ((cp - 0x10000) >> 10));
  u_escape(out + 6, 0xdc00 + (cp & 0x3ff));
  return 12;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when one of the eight bytes of `w` is below 0x20, a quote, a backslash or 0x80 and
// above. Each test can flag a byte above one it rightly flags, never one in a clean word.
inline std::uint64_t needs_attention(std::uint64_t w) {
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x; };
  std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return (below_space | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | w) & kHighs;
}

inline bool plain(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The index of the first byte from `i` on that is not copied as it is.
inline std::size_t plain_run(const unsigned char *s, std::size_t i, std::size_t n) {
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (needs_attention(w))
      break;
  }
  while (i < n && plain(s[i]))
    ++i;
  return i;
}

// The start of the run of ASCII bytes that ends at `end`.
inline std::size_t ascii_run_back(const unsigned char *s, std::size_t end) {
  for (; end >= 8; end -= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + end - 8, 8);
    if (w & kHighs)
      break;
  }
  while (end > 0 && s[end - 1] < 0x80)
    --end;
  return end;
}

// The length of the well-formed UTF-8 sequence starting at `s[0]` (a byte of 0x80 or more), or
// 0 when it is ill-formed. `*consumed` receives how many bytes one U+FFFD then stands for: the
// longest start of a sequence that could still have been completed, at least one byte, so the
// byte that broke the sequence is read again as the start of the next one.
inline std::size_t utf8_sequence(const unsigned char *s, std::size_t left, std::size_t *consumed) {
  const unsigned char lead = s[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf; // the range the second byte must lie in
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0)
      low = 0xa0; // overlong
    else if (lead == 0xed)
      high = 0x9f; // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0)
      low = 0x90; // overlong
    else if (lead == 0xf4)
      high = 0x8f; // beyond U+10FFFF
  } else {
    *consumed = 1; // a continuation byte, an overlong lead (C0, C1) or F5..FF
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= left || s[i] < low || s[i] > high) {
      *consumed = i;
      return 0;
    }
    low = 0x80;
    high = 0xbf;
  }
  *consumed = length;
  return length;
}

inline std::uint32_t decode(const unsigned char *s, std::size_t length) {
  switch (length) {
  case 2:
    return (std::uint32_t(s[0] & 0x1f) << 6) | (s[1] & 0x3f);
  case 3:
    return (std::uint32_t(s[0] & 0x0f) << 12) | (std::uint32_t(s[1] & 0x3f) << 6) | (s[2] & 0x3f);
  default:
    return (std::uint32_t(s[0] & 0x07) << 18) | (std::uint32_t(s[1] & 0x3f) << 12) |
           (std::uint32_t(s[2] & 0x3f) << 6) | (s[3] & 0x3f);
  }
}

// Bytes in pages of their own, handed back to the system when let go. The parts of a long text
// live here until they are copied into the whole: freed to the allocator instead, they would stay
// in its free lists, as large as the answer, after the answer is gone.
class Piece {
public:
  explicit Piece(std::string_view bytes) : m_size{bytes.size()} {
    if (m_size == 0)
      return;
    void *pages = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
      throw std::bad_alloc{};
    m_data = static_cast<char *>(pages);
    std::memcpy(m_data, bytes.data(), m_size);
  }
  Piece(Piece &&other) noexcept
      : m_data{std::exchange(other.m_data, nullptr)}, m_size{std::exchange(other.m_size, 0)} {}
  Piece &operator=(Piece &&) = delete;
  ~Piece() {
    if (m_data)
      munmap(m_data, m_size);
  }
  std::string_view view() const { return {m_data, m_size}; }

private:
  char *m_data = nullptr;
  std::size_t m_size = 0;
};

// Appends `text` (well-formed UTF-8) to `out` with every non-ASCII character as its \u escape.
inline void append_escaped(std::string &out, std::string_view text) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    for (; run + 8 <= n; run += 8) {
      std::uint64_t w;
      std::memcpy(&w, s + run, 8);
      if (w & kHighs)
        break;
    }
    while (run < n && s[run] < 0x80)
      ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == n)
      break;
    const std::size_t length = s[i] >= 0xf0 ? 4 : s[i] >= 0xe0 ? 3 : 2;
    char escape[12];
    out.append(escape, code_point_escape(escape, decode(s + i, length)));
    i += length;
  }
}

} // namespace detail

// Appends JSON values to one text, counting the non-ASCII characters it writes.
class Writer {
public:
  // JSON punctuation: ASCII, which the counts of non-ASCII characters rely on.
  void raw(std::string_view text) {
    assert(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0; }));
    m_out.append(text);
  }
  void raw(char c) {
    assert(c >= 0);
    m_out.push_back(c);
  }

  // `bytes` as a JSON string, quotes included.
  void string(std::string_view bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    m_out.push_back('"');
    std::size_t i = 0;
    for (;;) {
      std::size_t run = detail::plain_run(s, i, n);
      m_out.append(bytes.data() + i, run - i);
      i = run;
      if (i == n)
        break;
      if (s[i] < 0x80) {
        escape(s[i]);
        ++i;
        continue;
      }
      std::size_t consumed = 0;
      std::size_t length = detail::utf8_sequence(s + i, n - i, &consumed);
      non_ascii(length == 0 ? std::string_view{"\xef\xbf\xbd"} : bytes.substr(i, length));
      i += consumed;
    }
    m_out.push_back('"');
  }

  void integer(std::int64_t value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, static_cast<std::size_t>(end - buffer));
  }

  // The shortest text that reads back to the same double; a whole value keeps a ".0" so it still
  // reads as a real. JSON has no NaN or infinity: they are written as null.
  void real(double value) {
    if (!std::isfinite(value)) {
      m_out.append("null");
      return;
    }
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string_view text{buffer, static_cast<std::size_t>(end - buffer)};
    m_out.append(text);
    if (text.find_first_of(".e") == std::string_view::npos)
      m_out.append(".0");
  }

  // What `other` wrote, as if written here.
  void append(const Writer &other) {
    assert(other.m_parts.empty());
    m_out.append(other.m_out);
    m_non_ascii_bytes += other.m_non_ascii_bytes;
    m_bmp += other.m_bmp;
    m_astral += other.m_astral;
  }

  // What was written since the last cut().
  const std::string &text() const { return m_out; }
  // Room for `bytes` of text, so a large answer is not copied as it grows.
  void reserve(std::size_t bytes) { m_out.reserve(bytes); }

  // Sets aside what was written so far as a part of the whole text and goes on in the same
  // buffer. A long answer written in parts is copied once into a buffer of its exact size at the
  // end, instead of into one that doubles as it fills: each doubling a copy of everything so far
  // with the old buffer still held, and the smaller ones left behind in the allocator. Only
  // between values, so no character is split between two parts.
  void cut() {
    m_parts.emplace_back(m_out);
    m_out.clear();
  }

  // What was written since the last call, as take_for_page would give it if it were the whole
  // text; the writer goes on from nothing. Only between values, so no character is split.
  std::string take_part_for_page() {
    assert(m_parts.empty());
    Writer part;
    part.m_out.swap(m_out);
    part.m_non_ascii_bytes = std::exchange(m_non_ascii_bytes, 0);
    part.m_bmp = std::exchange(m_bmp, 0);
    part.m_astral = std::exchange(m_astral, 0);
    return std::move(part).take_for_page();
  }

  // The text, its non-ASCII characters escaped when that makes it smaller for the page. WebKit
  // holds a string with any non-ASCII character in it as UTF-16, two bytes a character, through
  // its conversion, its copy to the page and the page's parse; an ASCII string is one byte a
  // character. Escaping costs six bytes a character of the first plane and twelve one beyond, so
  // it pays while ASCII dominates, as it does in most mail and chat text.
  std::string take_for_page() && {
    std::size_t size = m_out.size();
    for (const detail::Piece &part : m_parts)
      size += part.view().size();
    const std::size_t ascii = size - m_non_ascii_bytes;
    const std::size_t escaped_size = ascii + 6 * m_bmp + 12 * m_astral;
    const bool escape =
        (m_bmp != 0 || m_astral != 0) && escaped_size < 2 * (ascii + m_bmp + 2 * m_astral);
    if (!m_parts.empty())
      return std::move(*this).join(escape ? escaped_size : size, escape);
    if (!escape)
      return std::move(m_out);
    // In place, from the end backwards, so no second buffer of the whole text is needed: the
    // escapes are longer than what they replace, so nothing is overwritten before it is read.
    std::size_t from = m_out.size();
    m_out.resize(escaped_size);
    char *text = m_out.data();
    std::size_t to = escaped_size;
    while (from > 0) {
      std::size_t run_start = detail::ascii_run_back(reinterpret_cast<unsigned char *>(text), from);
      std::size_t run = from - run_start;
      to -= run;
      std::memmove(text + to, text + run_start, run);
      from = run_start;
      if (from == 0)
        break;
      // The last byte of a character written well-formed: back to its lead byte.
      std::size_t lead = from - 1;
      while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xc0) == 0x80)
        --lead;
      std::size_t length = from - lead;
      std::uint32_t cp = detail::decode(reinterpret_cast<unsigned char *>(text + lead), length);
      char escape[12];
      std::size_t n = detail::code_point_escape(escape, cp);
      to -= n;
      std::memcpy(text + to, escape, n);
      from = lead;
    }
    return std::move(m_out);
  }

private:
  // The parts and the rest in one text of exactly `size` bytes, escaped as they are copied; each
  // part is let go once copied, so the whole is held about once throughout.
  std::string join(std::size_t size, bool escape) && {
    std::string whole;
    whole.reserve(size);
    auto add = [&](std::string_view part) {
      if (escape)
        detail::append_escaped(whole, part);
      else
        whole.append(part);
    };
    for (detail::Piece &part : m_parts) {
      detail::Piece taken{std::move(part)};
      add(taken.view());
    }
    m_parts.clear();
    add(m_out);
    std::string{}.swap(m_out);
    assert(whole.size() == size);
    return whole;
  }

  void escape(unsigned char byte) {
    switch (byte) {
    case '"':
      m_out.append("\\\"");
      return;
    case '\\':
      m_out.append("\\\\");
      return;
    case '\b':
      m_out.append("\\b");
      return;
    case '\t':
      m_out.append("\\t");
      return;
    case '\n':
      m_out.append("\\n");
      return;
    case '\f':
      m_out.append("\\f");
      return;
    case '\r':
      m_out.append("\\r");
      return;
    default:
      detail::append_u_escape(m_out, byte);
    }
  }

  void non_ascii(std::string_view utf8) {
    m_out.append(utf8);
    m_non_ascii_bytes += utf8.size();
    ++(utf8.size() == 4 ? m_astral : m_bmp);
  }

  std::string m_out;
  std::vector<detail::Piece> m_parts; // set aside by cut(), in order
  std::size_t m_non_ascii_bytes = 0;
  std::size_t m_bmp = 0;    // characters of two or three UTF-8 bytes
  std::size_t m_astral = 0; // characters of four
};

} // namespace host::sql::json_text
