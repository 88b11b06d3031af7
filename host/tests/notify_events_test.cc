// How a notification's click reaches the page: the page keeps one call waiting, and no event is
// lost or repeated whether it comes before that call or while it waits.
#include "notify/notify.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using host::json;
using host::notify::Event;
using host::notify::EventQueue;

// A waiting call of the page: what it was answered with, if anything yet.
struct Call {
  std::optional<json> answer;
  host::bridge::Reply reply() {
    return host::bridge::Reply{
        [this](host::Result<json> r) { answer = r.ok() ? r.value() : json("failed"); }};
  }
};

TEST(NotificationEvents, AWaitingCallIsAnsweredByTheNextEvent) {
  EventQueue queue;
  Call call;
  queue.wait(call.reply());
  EXPECT_FALSE(call.answer);
  queue.push({7, Event::Kind::click});
  EXPECT_EQ(call.answer, json::parse(R"([{"id": 7, "event": "click"}])"));
}

TEST(NotificationEvents, EventsWithNoCallWaitingAreKeptInOrderForTheNextCall) {
  EventQueue queue;
  queue.push({1, Event::Kind::click});
  queue.push({1, Event::Kind::close});
  queue.push({2, Event::Kind::close});
  Call call;
  queue.wait(call.reply());
  EXPECT_EQ(call.answer, json::parse(R"([{"id": 1, "event": "click"}, {"id": 1, "event": "close"},
                                          {"id": 2, "event": "close"}])"));
  // Handed over once: the next call waits for new ones.
  Call next;
  queue.wait(next.reply());
  EXPECT_FALSE(next.answer);
}

TEST(NotificationEvents, EveryWaitingCallHearsOfTheEvent) {
  // A page loaded again leaves its first call waiting behind the new one's.
  EventQueue queue;
  Call old_page, new_page;
  queue.wait(old_page.reply());
  queue.wait(new_page.reply());
  queue.push({3, Event::Kind::click});
  EXPECT_EQ(old_page.answer, new_page.answer);
  EXPECT_EQ(new_page.answer, json::parse(R"([{"id": 3, "event": "click"}])"));
}

TEST(NotificationEvents, APageThatNeverAsksKeepsOnlyTheLatestEvents) {
  EventQueue queue;
  for (std::uint32_t id = 0; id < 1000; ++id)
    queue.push({id, Event::Kind::close});
  Call call;
  queue.wait(call.reply());
  ASSERT_TRUE(call.answer && call.answer->is_array());
  EXPECT_LT(call.answer->size(), 1000u);
  EXPECT_EQ(call.answer->back(), json::parse(R"({"id": 999, "event": "close"})"));
}

} // namespace
