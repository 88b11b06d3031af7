/*
 * Turns the text of a response body into a json value with a recursive-descent parser that passes
 * over the bytes once and never steps back. Control starts in read(), which calls value_into;
 * array and object call value_into again for what they contain. The parsing methods share one
 * cursor, one depth budget and one failure record. They return false on a fault, and their callers
 * must then return at once, so that the first fault and its byte offset stand. Line and column are
 * worked out from that offset only when the message is built, so a successful read pays nothing
 * for them.
 */
#include "http/json_reader.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>

namespace host::http {
namespace {

// The parser's fault texts.
constexpr const char *kEofList = "EOF while parsing a list";
constexpr const char *kEofObject = "EOF while parsing an object";
constexpr const char *kEofString = "EOF while parsing a string";
constexpr const char *kEofValue = "EOF while parsing a value";
constexpr const char *kExpectedColon = "expected `:`";
constexpr const char *kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char *kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char *kExpectedIdent = "expected ident";
constexpr const char *kExpectedValue = "expected value";
constexpr const char *kInvalidEscape = "invalid escape";
constexpr const char *kInvalidNumber = "invalid number";
constexpr const char *kNumberOutOfRange = "number out of range";
constexpr const char *kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char *kKeyMustBeAString = "key must be a string";
constexpr const char *kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char *kTrailingComma = "trailing comma";
constexpr const char *kTrailingCharacters = "trailing characters";
constexpr const char *kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char *kRecursionLimit = "recursion limit exceeded";

// The fault text is kept as a bare pointer, which works because the faults are string literals
// that live as long as the program.
struct Failure {
  const char *fault;
  std::size_t at; // the position is computed from this byte offset (see Reader::fail)
};

// One Reader serves one read(): the cursor and the depth budget are not reset afterwards. The text
// is only viewed, so it must outlive the Reader.
class Reader {
public:
  explicit Reader(std::string_view text) : m_s{text} {}

  Result<json> read() {
    json value;
    if (!value_into(value) || !end())
      return Error{describe()};
    return value;
  }

private:
  // Position texts. "At the last byte read" counts the bytes consumed so far; "at the next byte"
  // counts one more (the byte looked at but not consumed), capped at the end of the text.
  bool fail_here(const char *fault) { return record(fault, m_i); }
  bool fail_next(const char *fault) { return record(fault, std::min(m_s.size(), m_i + 1)); }
  // Returns false in every case, so a parsing method can record a fault and give up in one return
  // statement.
  bool record(const char *fault, std::size_t at) {
    m_failure = Failure{fault, at};
    return false;
  }

  std::string describe() const {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < m_failure.at; ++k) {
      if (m_s[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return std::string{m_failure.fault} + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
  }

  bool at_end() const { return m_i >= m_s.size(); }
  char peek() const { return m_s[m_i]; }
  // The next byte, or NUL at the end (NUL never starts or continues any token).
  char peek_or_null() const { return at_end() ? '\0' : m_s[m_i]; }

  // Skips whitespace; false at the end of the text.
  bool skip_whitespace() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
        return true;
      ++m_i;
    }
    return false;
  }

  bool end() {
    if (skip_whitespace())
      return fail_next(kTrailingCharacters);
    return true;
  }

  // The first byte after any whitespace picks the kind of value. On success the cursor stands just
  // past the value; on failure `out` may hold a half-built array or object and must not be used.
  bool value_into(json &out) {
    if (!skip_whitespace())
      return fail_next(kEofValue);
    switch (peek()) {
    case 'n': ++m_i; if (!ident("ull")) return false; out = nullptr; return true;
    case 't': ++m_i; if (!ident("rue")) return false; out = true; return true;
    case 'f': ++m_i; if (!ident("alse")) return false; out = false; return true;
    case '-': ++m_i; return number(false, out);
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return number(true, out);
    case '"': {
      ++m_i;
      std::string s;
      if (!string(s))
        return false;
      out = std::move(s);
      return true;
    }
    case '[':
      // The budget starts at kJsonDepthLimit and fails on reaching zero, so 127 open levels are
      // accepted and the 128th bracket is refused. Arrays and objects draw on the same budget,
      // since both recurse through value_into.
      if (--m_depth == 0)
        return fail_next(kRecursionLimit);
      ++m_i;
      if (!array(out))
        return false;
      // Giving the level back lets siblings share it: `[[],[]]` is two levels deep, not three. A
      // failure ends the whole read, so the budget no longer matters there.
      ++m_depth;
      return true;
    case '{':
      if (--m_depth == 0)
        return fail_next(kRecursionLimit);
      ++m_i;
      if (!object(out))
        return false;
      ++m_depth;
      return true;
    default: return fail_next(kExpectedValue);
    }
  }

  // Matches what follows the first letter of null, true or false. The mismatching byte is consumed
  // before it is compared, so it counts in the position: `nul1` fails at column 4.
  bool ident(const char *rest) {
    for (const char *p = rest; *p; ++p) {
      if (at_end())
        return fail_here(kEofValue);
      char c = m_s[m_i++];
      if (c != *p)
        return fail_here(kExpectedIdent);
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // After an optional '-' (already consumed when !positive).
  bool number(bool positive, json &out) {
    // The minus sign is already behind the cursor, so a negative number starts one byte earlier;
    // the text given to strtod below needs that sign.
    std::size_t start = positive ? m_i : m_i - 1;
    if (at_end())
      return fail_here(kEofValue);
    char first = m_s[m_i++];
    std::uint64_t significand = 0;
    bool overflowed = false; // the integer part no longer fits 64 bits: the value is a float
    if (first == '0') {
      // A leading zero must be the whole integer part: `0` and `0.5` pass, `01` is refused at its
      // second digit.
      if (is_digit(peek_or_null()))
        return fail_next(kInvalidNumber);
    } else if (is_digit(first)) {
      significand = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek_or_null())) {
        auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. After
        // 1844674407370955161, a digit 5 gives exactly the 64-bit maximum and is kept; for a 6 the
        // bound drops to 1844674407370955160 and the flag is set.
        if (!overflowed && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
          overflowed = true;
        if (!overflowed)
          significand = significand * 10 + digit;
        ++m_i;
      }
    } else {
      return fail_here(kInvalidNumber);
    }
    bool is_float = overflowed;
    // Stays true while every digit before the exponent is zero, which decides below whether a huge
    // positive exponent is a fault.
    bool all_zero = !overflowed && significand == 0;
    if (peek_or_null() == '.') {
      is_float = true;
      ++m_i;
      bool digits = false;
      while (is_digit(peek_or_null())) {
        if (peek() != '0')
          all_zero = false;
        ++m_i;
        digits = true;
      }
      // A point needs a digit after it: `1.` at the end of the text counts as cut short, `1.x` as
      // an invalid number.
      if (!digits)
        return at_end() ? fail_next(kEofValue) : fail_next(kInvalidNumber);
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      ++m_i;
      bool positive_exponent = true;
      if (peek_or_null() == '+') {
        ++m_i;
      } else if (peek_or_null() == '-') {
        ++m_i;
        positive_exponent = false;
      }
      if (at_end())
        return fail_here(kEofValue);
      char c = m_s[m_i++];
      if (!is_digit(c))
        return fail_here(kInvalidNumber);
      // Added up only to notice when it leaves 32 bits; the number's value comes from strtod.
      std::int32_t exponent = c - '0';
      bool exponent_overflow = false;
      while (is_digit(peek_or_null())) {
        int digit = peek() - '0';
        ++m_i;
        if (!exponent_overflow &&
            exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
          // An exponent beyond 32 bits: infinity is refused, zero stays zero.
          if (!all_zero && positive_exponent)
            return fail_here(kNumberOutOfRange);
          // Reached by inputs such as `0e9999999999` and `1e-9999999999`. The remaining digits are
          // consumed but no longer added, as that would overflow the signed integer.
          exponent_overflow = true;
        }
        if (!exponent_overflow)
          exponent = exponent * 10 + digit;
      }
    }
    // Integers that fit 64 bits keep their exact value, with the non-negative ones stored
    // unsigned. A fraction or exponent makes a double even when the number is whole, as in `1e2`.
    if (!is_float) {
      if (positive) {
        out = significand;
      } else if (significand == 0 ||
                 significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = -static_cast<double>(significand); // -0 and values below the 64-bit range
      } else {
        // The subtraction wraps in unsigned arithmetic, so 9223372036854775808 becomes the lowest
        // signed 64-bit integer without a signed overflow.
        out = static_cast<std::int64_t>(0 - significand);
      }
      return true;
    }
    // strtod needs a terminating NUL, which a view into a larger text does not offer.
    std::string text{m_s.substr(start, m_i - start)};
    errno = 0;
    double d = std::strtod(text.c_str(), nullptr);
    // `1e400` passes the exponent check above, since 400 fits 32 bits, but is too large for a
    // double.
    if (std::isinf(d))
      return fail_here(kNumberOutOfRange);
    out = d;
    return true;
  }

  // With fewer than four bytes left, the cursor jumps to the end first, so the fault is reported
  // as an unfinished string at the end of the text.
  bool hex4(unsigned &out) {
    if (m_s.size() < m_i + 4) {
      m_i = m_s.size();
      return fail_here(kEofString);
    }
    // All four bytes are taken before a bad digit is reported.
    out = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      int v = g_ascii_xdigit_value(m_s[m_i++]);
      valid = valid && v >= 0;
      out = out * 16 + static_cast<unsigned>(v < 0 ? 0 : v);
    }
    return valid || fail_here(kInvalidEscape);
  }

  // The first byte carries the length marker and the top bits, each later byte six more bits:
  // U+20AC becomes E2 82 AC. Surrogates have no UTF-8 form and must not come here; escape()
  // refuses or combines them first.
  static void append_utf8(std::string &s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // After the opening quote.
  bool string(std::string &out) {
    while (true) {
      std::size_t start = m_i;
      while (m_i < m_s.size()) {
        // Where char is signed, the bytes of a multi-byte character would be negative and pass for
        // control characters without this cast.
        auto c = static_cast<unsigned char>(m_s[m_i]);
        if (c == '"' || c == '\\' || c < 0x20)
          break;
        ++m_i;
      }
      out.append(m_s.substr(start, m_i - start));
      if (at_end())
        return fail_here(kEofString);
      char c = m_s[m_i++];
      if (c == '"')
        return true;
      if (c != '\\')
        return fail_here(kControlCharacter);
      if (!escape(out))
        return false;
    }
  }

  // After the backslash.
  bool escape(std::string &out) {
    if (at_end())
      return fail_here(kEofString);
    switch (m_s[m_i++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here(kInvalidEscape);
    }
    unsigned n;
    if (!hex4(n))
      return false;
    if (n >= 0xDC00 && n <= 0xDFFF)
      return fail_here(kLoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
      if (at_end())
        return fail_here(kEofString);
      if (m_s[m_i++] != expected)
        return fail_here(kUnexpectedEndOfHexEscape);
    }
    unsigned n2;
    if (!hex4(n2))
      return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
      return fail_here(kLoneLeadingSurrogate);
    // Each half carries ten bits. For D83D DE00 they are 0x3D and 0x200, which join to 0xF600;
    // adding 0x10000 gives U+1F600.
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // After '['.
  bool array(json &out) {
    out = json::array();
    bool first = true;
    while (true) {
      if (!skip_whitespace())
        return fail_next(kEofList);
      if (peek() == ']') {
        ++m_i;
        return true;
      }
      // The first element has no comma before it, so `[,1]` goes on to value_into and fails there
      // with "expected value".
      if (first) {
        first = false;
      } else if (peek() == ',') {
        ++m_i;
        if (!skip_whitespace())
          return fail_next(kEofValue);
        if (peek() == ']')
          return fail_next(kTrailingComma);
      } else {
        return fail_next(kExpectedListCommaOrEnd);
      }
      json element;
      if (!value_into(element))
        return false;
      out.push_back(std::move(element));
    }
  }

  // After '{'.
  bool object(json &out) {
    out = json::object();
    // The members are placed through an index of their keys: the object's own lookup is a linear
    // search, which made a body with many members take quadratic time.
    auto &members = out.get_ref<json::object_t &>();
    // Maps each key to its position in `members`. Positions stay right because members are only
    // appended or overwritten here, never removed.
    std::unordered_map<std::string, std::size_t> index;
    bool first = true;
    while (true) {
      if (!skip_whitespace())
        return fail_next(kEofObject);
      char c = peek();
      if (c == '}') {
        ++m_i;
        return true;
      }
      // A comma before the first key is no separator: `{,` falls through and fails with "key must
      // be a string".
      if (c == ',' && !first) {
        ++m_i;
        if (!skip_whitespace())
          return fail_next(kEofValue);
        c = peek();
      } else if (first) {
        first = false;
      } else {
        return fail_next(kExpectedObjectCommaOrEnd);
      }
      if (c == '}')
        return fail_next(kTrailingComma);
      if (c != '"')
        return fail_next(kKeyMustBeAString);
      ++m_i;
      std::string key;
      if (!string(key))
        return false;
      if (!skip_whitespace())
        return fail_next(kEofObject);
      if (peek() != ':')
        return fail_next(kExpectedColon);
      ++m_i;
      json value;
      if (!value_into(value))
        return false;
      // A repeated key keeps its first place and takes its last value.
      auto [at, added] = index.try_emplace(key, members.size());
      // The index keeps its own copy of the key, so `key` can be moved from here.
      // `{"a":1,"b":2,"a":3}` ends with a as 3, then b as 2.
      if (added)
        members.emplace_back(std::move(key), std::move(value));
      else
        (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
    }
  }

  std::string_view m_s;
  // Bytes consumed so far, which is also the index of the next byte.
  std::size_t m_i = 0;
  int m_depth = kJsonDepthLimit;
  Failure m_failure{"", 0};
};

} // namespace

Result<json> read_json(std::string_view text) { return Reader{text}.read(); }

} // namespace host::http
