// The page's word on the tray's attention state reaches the tray as it was said.
#include "app/attention.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using host::json;

TEST(TrayAttention, TheCommandPassesTheStateOnAndAnswersNull) {
  std::vector<bool> shown;
  host::bridge::Router router;
  router.add(host::app::attention_commands([&](bool on) { shown.push_back(on); }));
  for (const char *args : {R"({"attention": true})", R"({"attention": false})"}) {
    std::optional<host::Result<json>> answer;
    router.call("main", "set_tray_attention", json::parse(args),
                host::bridge::Reply{[&](host::Result<json> r) { answer.emplace(r); }});
    ASSERT_TRUE(answer && answer->ok()) << args;
    EXPECT_EQ(answer->value(), json(nullptr));
  }
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));

  // A call whose state cannot be read leaves the tray as it is.
  router.call("main", "set_tray_attention", json::parse(R"({"attention": "false"})"),
              host::bridge::Reply{[](host::Result<json>) {}});
  EXPECT_EQ(shown.size(), 2u);
}

} // namespace
