/*
 * Decides what a finished HTTP exchange means for the page and builds the texts and encodings
 * around it, without shared state. On the main path, parse_response first repairs the body to
 * UTF-8, then tests it for blankness, and only then hands it to read_json or judges it by its
 * status. The repair has to come first because read_json requires UTF-8. The status counts for
 * blank bodies only, so a JSON error body sent with a 404 reaches the caller as an ordinary value.
 */
#include "http/response.h"

#include "http/json_reader.h"
#include "util/utf8.h"

namespace host::http {
namespace {

// Unicode White_Space, as the body's blankness is judged.
bool is_white_space(char32_t cp) {
  // Wider than the four whitespace bytes the JSON reader skips, so a body of no-break spaces
  // counts as blank instead of failing in the parser.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// An empty text is blank. Bytes that do not decode count as content, which also keeps the loop
// from standing still on a length of zero.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    Utf8Char c = decode_utf8(text);
    if (c.length == 0 || !is_white_space(c.code_point))
      return false;
    text.remove_prefix(c.length);
  }
  return true;
}

} // namespace

std::string builder_error_for(std::string_view url) {
  return std::string{kBuilderError} + " for url (" + std::string{url} + ")";
}
std::string send_error_for(std::string_view url) {
  return "error sending request for url (" + std::string{url} + ")";
}
std::string redirect_error_for(std::string_view url) {
  return "error following redirect for url (" + std::string{url} + ")";
}
// Codes outside the table still give a complete message: 599 becomes "Request failed with status
// 599 <unknown status code>".
std::string status_error(unsigned status) {
  return "Request failed with status " + std::to_string(status) + " " + std::string{reason_phrase(status)};
}

// The view points at a string literal, so it stays valid for as long as the program runs.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
  case 100: return "Continue";
  case 101: return "Switching Protocols";
  case 102: return "Processing";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 203: return "Non Authoritative Information";
  case 204: return "No Content";
  case 205: return "Reset Content";
  case 206: return "Partial Content";
  case 207: return "Multi-Status";
  case 208: return "Already Reported";
  case 226: return "IM Used";
  case 300: return "Multiple Choices";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 305: return "Use Proxy";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 402: return "Payment Required";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 406: return "Not Acceptable";
  case 407: return "Proxy Authentication Required";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 411: return "Length Required";
  case 412: return "Precondition Failed";
  case 413: return "Payload Too Large";
  case 414: return "URI Too Long";
  case 415: return "Unsupported Media Type";
  case 416: return "Range Not Satisfiable";
  case 417: return "Expectation Failed";
  case 418: return "I'm a teapot";
  case 421: return "Misdirected Request";
  case 422: return "Unprocessable Entity";
  case 423: return "Locked";
  case 424: return "Failed Dependency";
  case 426: return "Upgrade Required";
  case 428: return "Precondition Required";
  case 429: return "Too Many Requests";
  case 431: return "Request Header Fields Too Large";
  case 451: return "Unavailable For Legal Reasons";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  case 505: return "HTTP Version Not Supported";
  case 506: return "Variant Also Negotiates";
  case 507: return "Insufficient Storage";
  case 508: return "Loop Detected";
  case 510: return "Not Extended";
  case 511: return "Network Authentication Required";
  default: return "<unknown status code>";
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy the valid run in one go.
    std::size_t start = i;
    // Outlives the inner loop on purpose: when that loop stops before the end, `c` describes the
    // invalid sequence at `i`.
    Utf8Char c{};
    while (i < bytes.size() && (c = decode_utf8(bytes.substr(i))).length > 0)
      i += c.length;
    out.append(bytes.substr(start, i - start));
    if (i < bytes.size()) {
      // This is U+FFFD in UTF-8. It takes three bytes, so the result can outgrow the reserved size
      // when single bad bytes are replaced.
      out += "\xEF\xBF\xBD";
      i += c.invalid;
    }
  }
  return out;
}

Result<json> parse_response(unsigned status, std::string_view body) {
  std::string text = utf8_lossy(body);
  if (!is_blank(text))
    return read_json(text);
  // A blank 304 is outside this range and so ends as a failure, like a blank 404 or 503.
  if (status >= 200 && status <= 299)
    return json(nullptr);
  return Error{status_error(status)};
}

// The pair ("a b", "1&2") becomes `a+b=1%262`. Characters beyond ASCII are escaped byte by byte,
// so U+00E9 in UTF-8 gives `%C3%A9`. Pairs keep their order, and no fields give an empty text.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>> &fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string &out, std::string_view s) {
    // Taking the bytes as unsigned keeps `c >> 4` within 0 to 15; a negative value would index
    // outside kHex.
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  std::string out;
  for (const auto &[name, value] : fields) {
    // Works as the test for the first pair because each pair adds at least its `=`, even when name
    // and value are empty.
    if (!out.empty())
      out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

} // namespace host::http
