// Who a request comes from, and how many exchanges that address may still make.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace relay {

// The address a request is counted against. Behind a reverse proxy every peer is the proxy, so
// when the peer is one of `trusted_proxies` the client is taken from X-Forwarded-For: the
// rightmost entry that is not itself a trusted proxy, since entries further left are whatever the
// client chose to send. A header that cannot be read leaves the peer. Addresses come back in
// their canonical text, so "::ffff:192.0.2.1" and "192.0.2.1" are not one client twice.
std::string client_address(const std::string &peer, const char *forwarded_for,
                           const std::vector<std::string> &trusted_proxies);

// Per address, `per_minute` exchanges at once, then one more each 60/per_minute s: a token bucket
// kept as the time at which the address's allowance is whole again, so the arithmetic is exact.
class RateLimiter {
public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(int per_minute)
      : m_interval{std::chrono::duration_cast<Clock::duration>(std::chrono::minutes{1}) / per_minute},
        m_burst{m_interval * per_minute} {}

  // Takes one exchange from `address`'s allowance; when none is left, how long until there is.
  std::optional<std::chrono::seconds> take(const std::string &address, Clock::time_point now);

  std::size_t tracked() const { return m_whole_at.size(); }

private:
  Clock::duration m_interval;
  Clock::duration m_burst;
  // When each address's allowance is whole again; an address past that is forgotten.
  std::unordered_map<std::string, Clock::time_point> m_whole_at;
  Clock::time_point m_last_sweep{};
};

} // namespace relay
