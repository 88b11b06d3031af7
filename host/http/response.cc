#include "http/response.h"

#include "http/json_reader.h"

#include <cstdint>

namespace host::http {
namespace {

// One decoded code point: its value and length, or length 0 for an invalid sequence whose
// maximal subpart is `invalid` bytes long.
struct Decoded {
  std::uint32_t cp;
  std::size_t length;
  std::size_t invalid;
};

Decoded decode_one(const unsigned char *p, std::size_t n) {
  unsigned char c = p[0];
  if (c < 0x80)
    return {c, 1, 0};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= n)
      return {0, 0, k};
    unsigned char b = p[k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h)
      return {0, 0, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, 0};
}

// Unicode White_Space, as the body's blankness is judged.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_blank(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_one(p + i, text.size() - i);
    if (d.length == 0 || !is_white_space(d.cp))
      return false;
    i += d.length;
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
std::string status_error(unsigned status) {
  return "Request failed with status " + std::to_string(status) + " " + std::string{reason_phrase(status)};
}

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
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Copy the valid run in one go.
    std::size_t start = i;
    Decoded d{};
    while (i < bytes.size() && (d = decode_one(p + i, bytes.size() - i)).length > 0)
      i += d.length;
    out.append(bytes.substr(start, i - start));
    if (i < bytes.size()) {
      out += "\xEF\xBF\xBD";
      i += d.invalid;
    }
  }
  return out;
}

Result<json> parse_response(unsigned status, std::string_view body) {
  std::string text = utf8_lossy(body);
  if (!is_blank(text))
    return read_json(text);
  if (status >= 200 && status <= 299)
    return json(nullptr);
  return Error{status_error(status)};
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>> &fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string &out, std::string_view s) {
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
    if (!out.empty())
      out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

} // namespace host::http
