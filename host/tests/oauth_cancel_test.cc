// cancel_oauth_callback through the router: the pending wait on that port answers at once, the
// port is free for the next wait, and other ports' waits go on.
#include "bridge/router.h"
#include "oauth_callback/commands.h"
#include "oauth_callback/oauth_callback.h"
#include "free_port.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using host::Result;
using host::json;

using Answer = std::optional<Result<json>>;

class OAuthCancel : public ::testing::Test {
protected:
  OAuthCancel() { m_router.add(host::oauth_callback::commands()); }

  // Calls `name` with {"port": port}; the answer lands in the returned slot when it comes.
  std::shared_ptr<Answer> call(const char *name, std::uint16_t port) {
    auto slot = std::make_shared<Answer>();
    m_router.call("main", name, json{{"port", port}},
                  host::bridge::Reply{[slot](Result<json> r) { slot->emplace(std::move(r)); }});
    return slot;
  }

  // Runs the main context until `slot` is answered, or a generous limit passes.
  static void settle(const std::shared_ptr<Answer> &slot) {
    gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!*slot && g_get_monotonic_time() < until)
      g_main_context_iteration(nullptr, FALSE);
  }

  host::bridge::Router m_router;
};

TEST_F(OAuthCancel, EndsTheWaitOnItsPortAndFreesThePortAtOnce) {
  std::uint16_t port = free_port();
  std::uint16_t other = free_port();
  auto wait = call("await_oauth_callback", port);
  auto other_wait = call("await_oauth_callback", other);

  auto cancelled = call("cancel_oauth_callback", port);
  settle(cancelled);
  ASSERT_TRUE(*cancelled && (*cancelled)->ok());
  EXPECT_EQ((*cancelled)->value(), json(nullptr));
  settle(wait);
  ASSERT_TRUE(*wait);
  ASSERT_FALSE((*wait)->ok());
  EXPECT_EQ((*wait)->error().text, host::oauth_callback::kCancelled);

  // A new wait on the same port opens its listener, rather than failing as address-in-use.
  auto again = call("await_oauth_callback", port);
  for (int i = 0; i < 20; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(*again) << ((*again)->ok() ? "answered" : (*again)->error().text);
  EXPECT_FALSE(*other_wait) << "the wait on another port goes on";

  for (auto p : {port, other})
    settle(call("cancel_oauth_callback", p));
  settle(again);
  settle(other_wait);
}

TEST_F(OAuthCancel, WithNothingToCancelAnswersNull) {
  auto cancelled = call("cancel_oauth_callback", free_port());
  settle(cancelled);
  ASSERT_TRUE(*cancelled && (*cancelled)->ok());
  EXPECT_EQ((*cancelled)->value(), json(nullptr));
}

TEST_F(OAuthCancel, ReadsThePortAsTheWaitDoes) {
  auto slot = std::make_shared<Answer>();
  m_router.call("main", "cancel_oauth_callback", json{{"port", "17652"}},
                host::bridge::Reply{[slot](Result<json> r) { slot->emplace(std::move(r)); }});
  ASSERT_TRUE(*slot && !(*slot)->ok());
  EXPECT_TRUE((*slot)->error().text.starts_with(
      "invalid args `port` for command `cancel_oauth_callback`: "))
      << (*slot)->error().text;
}

} // namespace
