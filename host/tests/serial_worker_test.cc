// The one-thread worker that the keychain and SQL commands run on.
#include "bridge/reply.h"
#include "fault_injection.h"
#include "util/serial_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A job that throws is logged with its cause and freed, so the page call it carried still
// hears an answer, and the jobs queued after it run in order.
TEST(SerialWorker, AJobThatThrowsIsLoggedAndFreedAndTheNextJobsRun) {
  host::testing::CriticalLog log;
  std::promise<std::string> answer;
  host::bridge::Reply reply{[&](host::Result<host::json> r) { answer.set_value(r.ok() ? r.value().dump() : r.error().text); }};
  std::vector<int> ran;
  {
    host::SerialWorker worker;
    worker.push([reply = std::move(reply)] { throw std::runtime_error{"the statement broke"}; });
    worker.push([&] { ran.push_back(1); });
    worker.push([&] { ran.push_back(2); });
  } // waits for the queue
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get(), "internal error: command did not answer");
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(log.has("the statement broke")) << ::testing::PrintToString(log.lines());
}

} // namespace
