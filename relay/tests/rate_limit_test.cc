// Whose allowance a request is counted against, and how the allowance comes back.
#include "relay/rate_limit.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Checks client_address against a table of peers, headers and trusted proxies, then drives
// RateLimiter through time points of its own making. Because take gets the time from its caller,
// the tests jump over seconds and minutes without waiting.
struct AddressCase {
  const char *name;
  const char *peer;
  const char *forwarded_for; // null: no header
  std::vector<std::string> trusted;
  const char *expected;
};

class ClientAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ClientAddress, IsThePeerUnlessATrustedProxyNamesTheClient) {
  const auto &c = GetParam();
  EXPECT_EQ(relay::client_address(c.peer, c.forwarded_for, c.trusted), c.expected);
}

const std::vector<std::string> kProxy = {"127.0.0.1"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientAddress,
    ::testing::Values(
        AddressCase{"NoProxyConfiguredIgnoresTheHeader", "127.0.0.1", "198.51.100.7", {}, "127.0.0.1"},
        AddressCase{"UntrustedPeerIgnoresTheHeader", "203.0.113.5", "198.51.100.7", kProxy, "203.0.113.5"},
        AddressCase{"TrustedPeerWithoutHeader", "127.0.0.1", nullptr, kProxy, "127.0.0.1"},
        AddressCase{"TrustedPeerNamesTheClient", "127.0.0.1", "198.51.100.7", kProxy, "198.51.100.7"},
        // The proxy appends the address it saw; what stands left of it is the client's own say.
        AddressCase{"ClientCannotChooseItsAddress", "127.0.0.1", "192.0.2.1, 198.51.100.7", kProxy, "198.51.100.7"},
        AddressCase{"ChainOfTrustedProxies", "127.0.0.1", "192.0.2.1, 198.51.100.7, 10.0.0.2",
                    std::vector<std::string>{"127.0.0.1", "10.0.0.2"}, "198.51.100.7"},
        AddressCase{"EveryHopTrusted", "127.0.0.1", "10.0.0.3, 10.0.0.2",
                    std::vector<std::string>{"127.0.0.1", "10.0.0.2", "10.0.0.3"}, "10.0.0.3"},
        AddressCase{"UnreadableHeaderLeavesThePeer", "127.0.0.1", "unknown", kProxy, "127.0.0.1"},
        AddressCase{"MappedV4PeerIsTheV4Proxy", "::ffff:127.0.0.1", "198.51.100.7", kProxy, "198.51.100.7"},
        AddressCase{"V6ClientCanonical", "127.0.0.1", "2001:DB8:0:0::1", kProxy, "2001:db8::1"}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST(RateLimiter, AllowsABurstThenOneExchangeEachShareOfAMinute) {
  relay::RateLimiter limiter{3};
  // An hour past the clock's zero point, which is where a new limiter's m_last_sweep stands.
  auto t = relay::RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(limiter.take("192.0.2.1", t), std::nullopt) << "exchange " << i;
  // At 3 a minute one share is 20 s. Three exchanges put the whole allowance at t + 60 s, the full
  // burst; a fourth would need t + 80 s, so it waits 20 s.
  EXPECT_EQ(limiter.take("192.0.2.1", t), 20s);
  EXPECT_EQ(limiter.take("192.0.2.2", t), std::nullopt) << "another address has its own allowance";
  // Had the refusal been charged, the wait here would be 21 s.
  EXPECT_EQ(limiter.take("192.0.2.1", t + 19s), 1s) << "a refused exchange takes nothing";
  EXPECT_EQ(limiter.take("192.0.2.1", t + 20s), std::nullopt);
  EXPECT_EQ(limiter.take("192.0.2.1", t + 20s), 20s);
}

TEST(RateLimiter, ForgetsAddressesWhoseAllowanceIsWhole) {
  relay::RateLimiter limiter{2};
  auto t = relay::RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 100; ++i)
    (void)limiter.take("198.51.100." + std::to_string(i), t);
  // Each address took one of its two exchanges, so each is whole again at t + 30 s.
  EXPECT_EQ(limiter.tracked(), 100u);
  (void)limiter.take("192.0.2.9", t + 2min);
  // Two minutes on, that one call has swept out the hundred and added itself.
  EXPECT_EQ(limiter.tracked(), 1u);
}

} // namespace
