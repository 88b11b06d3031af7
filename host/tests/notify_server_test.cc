// Notifications against a server on a private bus (the whole-app tests' fake, run by
// host/tests/with_fake_notifications.sh): a server with actions gets the default action, and its
// click brings the window back and reaches the page's waiting call; a server without gets none.
#include "notify/notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using host::json;

class NotifyServer : public ::testing::Test {
protected:
  void SetUp() override {
    const char *record = std::getenv("STILLVANE_TEST_NOTIFICATIONS");
    if (!record)
      GTEST_SKIP() << "needs the fake notification server of host/tests/with_fake_notifications.sh "
                      "(CTest runs this suite as NotifyFakeServer)";
    m_record = record;
    m_router.add(host::notify::commands(
        "Stillvane", "app.stillvane.Stillvane",
        {.activated = [this](const std::string &token) { m_activations.push_back(token); }}));
  }
  void TearDown() override {
    if (!m_record.empty())
      fake("SetCapabilities", g_variant_new_parsed("(['body', 'body-markup', 'actions'],)"));
  }

  // Shows a notification with the page's number `id`; answers the server's record of it.
  json show(std::uint32_t id) {
    std::optional<host::Result<json>> answer;
    m_router.call(
        "main", "plugin:notification|notify",
        {{"options", {{"title", "1 new thing needs you"}, {"body", "#design · Ana"}}}, {"id", id}},
        host::bridge::Reply{[&](host::Result<json> r) { answer.emplace(r); }});
    EXPECT_TRUE(answer && answer->ok());
    std::ifstream in{m_record};
    std::string line, last;
    while (std::getline(in, line))
      last = line;
    return json::parse(last);
  }

  // Calls a method of the fake's own interface; answers its D-Bus error, if any.
  std::string fake(const char *method, GVariant *args) {
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "app.stillvane.e2e.FakeNotifications", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    g_object_unref(bus);
    std::string text = error ? error->message : "";
    if (reply)
      g_variant_unref(reply);
    g_clear_error(&error);
    return text;
  }

  // Runs the main loop until `done` holds or a few seconds have passed.
  template <typename Done> void spin_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, FALSE);
  }

  std::string m_record;
  host::bridge::Router m_router;
  std::vector<std::string> m_activations;
};

// The page's waiting call: what it was answered with, kept where a late answer can still land.
struct Waiting {
  std::shared_ptr<std::optional<json>> answer = std::make_shared<std::optional<json>>();
  host::bridge::Reply reply() const {
    return host::bridge::Reply{[answer = answer](host::Result<json> r) {
      *answer = r.ok() ? r.value() : json(r.error().text);
    }};
  }
};

TEST_F(NotifyServer, AClickOnTheNotificationBringsTheWindowBackAndReachesThePage) {
  json shown = show(5);
  EXPECT_EQ(shown["actions"], json::parse(R"(["default"])"));
  Waiting clicked;
  m_router.call("main", "plugin:notification|await_events", json::object(), clicked.reply());
  EXPECT_FALSE(*clicked.answer);

  EXPECT_EQ(
      fake("InvokeAction", g_variant_new("(us)", shown["id"].get<std::uint32_t>(), "default")), "");
  spin_until([&] { return clicked.answer->has_value(); });
  EXPECT_EQ(*clicked.answer, json::parse(R"([{"id": 5, "event": "click"}])"));
  EXPECT_EQ(m_activations, (std::vector<std::string>{"e2e-activation"}));

  // The server then closes what was clicked; the page's next call hears of it.
  Waiting closed;
  m_router.call("main", "plugin:notification|await_events", json::object(), closed.reply());
  spin_until([&] { return closed.answer->has_value(); });
  EXPECT_EQ(*closed.answer, json::parse(R"([{"id": 5, "event": "close"}])"));
}

TEST_F(NotifyServer, AServerWithoutActionsGetsNoneAndNothingComesBack) {
  ASSERT_EQ(fake("SetCapabilities", g_variant_new_parsed("(['body', 'body-markup'],)")), "");
  json shown = show(6);
  EXPECT_EQ(shown["actions"], json::array());
  EXPECT_NE(
      fake("InvokeAction", g_variant_new("(us)", shown["id"].get<std::uint32_t>(), "default")), "");
  Waiting waiting;
  m_router.call("main", "plugin:notification|await_events", json::object(), waiting.reply());
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(*waiting.answer);
  EXPECT_TRUE(m_activations.empty());
}

} // namespace
