#include "oauth_callback/request.h"

#include <glib.h>

#include <charconv>

namespace host::oauth_callback {
namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = g_ascii_xdigit_value(s[i + 1]);
      int lo = g_ascii_xdigit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

} // namespace

QueryMap parse_query(std::string_view query) {
  QueryMap map;
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string name = percent_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string{} : percent_decode(piece.substr(eq + 1));
      if (is_utf8(name) && is_utf8(value))
        map.insert_or_assign(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }
  return map;
}

std::string_view query_of_target(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

RequestReader::State RequestReader::feed(std::string_view bytes) {
  if (m_state != State::NeedMore)
    return m_state;
  m_buffer.append(bytes);
  if (!m_head_end) {
    // Blank lines before the request line are skipped (RFC 9112, section 2.2). There may be any
    // number of them, so they are counted first and dropped in one go.
    std::size_t blank = 0;
    while (true) {
      if (m_buffer.compare(blank, 2, "\r\n") == 0)
        blank += 2;
      else if (m_buffer.compare(blank, 1, "\n") == 0)
        blank += 1;
      else
        break;
    }
    m_buffer.erase(0, blank);
    // Browsers end header lines with CRLF; a bare LF is accepted as well.
    std::size_t end = std::string::npos, body = 0;
    auto crlf = m_buffer.find("\r\n\r\n");
    auto lf = m_buffer.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      end = crlf;
      body = crlf + 4;
    } else if (lf != std::string::npos) {
      end = lf;
      body = lf + 2;
    }
    if (end == std::string::npos) {
      // The head is over the limit once even the shortest end still to come would start past
      // it: the last three bytes may be the first three of a CRLF CRLF. Judging by the size
      // alone would refuse a head that is accepted when it arrives in one read.
      if (m_buffer.size() > kMaxHead + 3)
        return m_state = State::Malformed;
      return m_state;
    }
    if (end > kMaxHead)
      return m_state = State::Malformed;
    std::string_view head{m_buffer.data(), end};
    if (parse_head(head) == State::Malformed)
      return m_state = State::Malformed;
    m_head_end = body;
  }
  if (m_buffer.size() - *m_head_end >= m_body_length)
    m_state = State::Complete;
  return m_state;
}

RequestReader::State RequestReader::parse_head(std::string_view head) {
  auto line_end = head.find('\n');
  std::string_view line = trim(head.substr(0, line_end));
  // request-line = method SP request-target SP HTTP-version
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || sp1 == 0)
    return State::Malformed;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (target.empty() || target.find(' ') != std::string_view::npos || !version.starts_with("HTTP/1."))
    return State::Malformed;
  m_target.assign(target);

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 1);
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view field = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    auto colon = field.find(':');
    if (colon == std::string_view::npos)
      continue;
    if (iequals(trim(field.substr(0, colon)), "Content-Length")) {
      std::string_view value = trim(field.substr(colon + 1));
      std::size_t length = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc{} || ptr != value.data() + value.size() || length > kMaxBody)
        return State::Malformed;
      m_body_length = length;
    }
  }
  return State::NeedMore;
}

} // namespace host::oauth_callback
