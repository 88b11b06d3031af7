/*
 * Works out which address a request counts against and limits how often one address may take a
 * turn. Addresses are reduced to one canonical spelling, so the same client is not counted under
 * several. The limiter stores a single time for each address, the moment its full allowance is
 * back, and computes the rest from the current time it is given.
 */
#include "relay/rate_limit.h"

#include <gio/gio.h>

#include <algorithm>
#include <string_view>

namespace relay {
namespace {

// The canonical text of an IP literal; none for anything else.
std::optional<std::string> canonical(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back()))
    text.remove_suffix(1);
  std::string literal{text};
  GInetAddress *address = g_inet_address_new_from_string(literal.c_str());
  if (!address)
    return std::nullopt;
  std::string out;
  // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d; count it as a.b.c.d.
  if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6 &&
      g_inet_address_get_native_size(address) == 16) {
    const guint8 *b = g_inet_address_to_bytes(address);
    static constexpr guint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(b, b + 12, kMapped)) {
      // b points into the old address, so the new one must be built before the old is released.
      GInetAddress *v4 = g_inet_address_new_from_bytes(b + 12, G_SOCKET_FAMILY_IPV4);
      g_object_unref(address);
      address = v4;
    }
  }
  // Printing the parsed address gives equal addresses equal text, however they were written, so
  // plain string comparison works below.
  char *s = g_inet_address_to_string(address);
  out = s;
  g_free(s);
  g_object_unref(address);
  return out;
}

} // namespace

std::string client_address(const std::string &peer, const char *forwarded_for,
                           const std::vector<std::string> &trusted_proxies) {
  // A peer that is not an IP literal keeps its text, so it still has something to be counted
  // under.
  std::string self = canonical(peer).value_or(peer);
  std::vector<std::string> trusted;
  for (const auto &p : trusted_proxies)
    if (auto c = canonical(p))
      trusted.push_back(*c);
  auto is_trusted = [&](const std::string &a) { return std::find(trusted.begin(), trusted.end(), a) != trusted.end(); };
  // Any client can send this header, so it is read only when the direct peer is a trusted proxy.
  if (!forwarded_for || !is_trusted(self))
    return self;

  // Each proxy appends the peer it saw, so the list is read from the right and the first untrusted
  // address is the client. For "A, B, P" with P trusted the answer is B; A is only what B claimed
  // and is not looked at.
  std::string_view list = forwarded_for;
  std::string leftmost;
  while (!list.empty()) {
    auto comma = list.rfind(',');
    std::string_view entry = comma == std::string_view::npos ? list : list.substr(comma + 1);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(0, comma);
    auto address = canonical(entry);
    // An entry that is not an address breaks the chain, and nothing to its left can be relied on,
    // so the request counts against the proxy itself.
    if (!address)
      return self;
    if (!is_trusted(*address))
      return *address;
    leftmost = *address;
  }
  // Every hop was one of ours: the first of them is as close to the client as can be told.
  return leftmost.empty() ? self : leftmost;
}

std::optional<std::chrono::seconds> RateLimiter::take(const std::string &address, Clock::time_point now) {
  if (now - m_last_sweep >= std::chrono::minutes{1}) {
    // A time that has passed means a full allowance, the same as no entry, so dropping it changes
    // no answer and keeps the map from growing with every address ever seen.
    std::erase_if(m_whole_at, [&](const auto &entry) { return entry.second <= now; });
    m_last_sweep = now;
  }
  auto [it, added] = m_whole_at.try_emplace(address, now);
  // Idle time earns nothing beyond the full allowance, so a time in the past counts as now.
  Clock::time_point whole_at = std::max(it->second, now);
  // How much of the burst is in use if this call is let through. With an interval of 2 s and a
  // burst of 60 s, thirty calls at once reach 60 s and pass; the next would reach 62 s and is told
  // to wait 2 s. A refused call stores nothing, so retrying does not lengthen the wait.
  Clock::duration used = whole_at + m_interval - now;
  if (used > m_burst)
    return std::chrono::ceil<std::chrono::seconds>(used - m_burst);
  it->second = whole_at + m_interval;
  return std::nullopt;
}

} // namespace relay
