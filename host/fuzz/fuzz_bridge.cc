// The bridge's argument reading for every command the page may call.
//
// The first byte picks the command (or, for one value, reads the rest as a whole bridge message
// {"cmd": …, "args": …} the way the web view's handler does); the rest is JSON text for the
// arguments. Text that is not JSON is passed as a JSON string, which reads as an object with no
// members. Every call must be answered exactly once, with an answer the page can be sent.
// The argument readers are also called directly for a handful of keys, and what they accept is
// checked against the value they were given.
#include "bridge/args.h"
#include "bridge/message.h"
#include "bridge/router.h"
#include "fuzz/stubs.h"
#include "http/commands.h"
#include "keychain/commands.h"
#include "notify/notify.h"
#include "oauth_callback/commands.h"
#include "opener/opener.h"
#include "services/commands.h"
#include "sql/commands.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using host::json;

// The committed corpus picks commands by index, so later commands are reached only through whole
// messages (the last pick), which name any command.
constexpr std::array<std::string_view, 18> kCommands{
    // The program's own commands.
    "keychain_get", "keychain_set", "keychain_delete", "http_get_json", "http_post_json",
    "http_post_form", "await_oauth_callback",
    // The platform services.
    "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close",
    "plugin:opener|open_url", "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission", "plugin:notification|notify",
    // Names that must be refused.
    "plugin:sql|drop", "Keychain_get", "plugin:fs|read_file"};

constexpr std::array<std::string_view, 7> kKeys{"url", "db", "values", "options", "port", "form",
                                                "service"};

[[noreturn]] void fail(const char *what, std::string_view detail = {}) {
  std::fprintf(stderr, "bridge fuzzer: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Collects the answers of one input's calls; answers may come from the workers' threads.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned expected = 0;
  unsigned received = 0;
  std::string last_failure; // the text of the latest failure, for single calls

  host::bridge::Reply reply() {
    {
      std::lock_guard lock{mutex};
      ++expected;
    }
    return host::bridge::Reply{[this](host::Result<json> result) {
      // What the web view does with the answer: the value is sent as JSON text.
      if (result.ok())
        (void)result.value().dump(-1, ' ', false, json::error_handler_t::replace);
      else if (result.error().text.empty())
        fail("an empty failure text");
      std::lock_guard lock{mutex};
      if (!result.ok())
        last_failure = result.error().text;
      ++received;
      changed.notify_all();
    }};
  }

  void wait() {
    std::unique_lock lock{mutex};
    if (!changed.wait_for(lock, std::chrono::seconds{10}, [&] { return received >= expected; }))
      fail("a call was not answered");
    if (received != expected)
      fail("a call was answered twice");
  }
};

host::bridge::Router &router() {
  static host::bridge::Router *instance = [] {
    auto *r = new host::bridge::Router;
    // A directory that cannot be created: a well-formed load fails before any file is opened.
    auto service = std::make_shared<host::sql::DatabaseService>("/dev/null/stillvane-fuzz");
    r->add(host::sql::commands(service));
    r->add(host::opener::commands());
    r->add(host::notify::commands("Stillvane", "app.stillvane.Stillvane"));
    r->add(host::keychain::commands());
    r->add(host::http::commands());
    r->add(host::oauth_callback::commands());
    r->add(host::services::commands(host::services::ServicesSetup{}));
    return r;
  }();
  return *instance;
}

// Routes one call and waits for its answer; the failure text, or empty on success.
std::string route(std::string_view window, std::string_view name, const json &args) {
  // The page's waiting call for notification clicks answers only when the user clicks one, which
  // never happens here; it reads no arguments.
  if (name == "plugin:notification|await_events")
    return {};
  Answers answers;
  router().call(window, name, args, answers.reply());
  answers.wait();
  return answers.last_failure;
}

// What each reader accepts must be what it promises.
void read_directly(std::string_view command, const json &args) {
  host::bridge::Args a{command, args};
  std::string prefix = "invalid args `";
  for (auto key : kKeys) {
    const json *member = nullptr;
    if (args.is_object())
      if (auto it = args.find(key); it != args.end())
        member = &*it;
    auto expect_failure = [&](const host::Error &e) {
      if (!std::string_view{e.text}.starts_with(prefix + std::string{key} + "` for command `"))
        fail("a failure text without its key and command:", e.text);
    };

    if (auto r = a.text(key); r.ok()) {
      if (!member || !member->is_string() || r.value() != member->get<std::string>())
        fail("text accepted a non-string");
    } else {
      expect_failure(r.error());
    }
    if (auto r = a.optional_text(key); r.ok()) {
      if (r.value() && (!member || !member->is_string()))
        fail("optional_text invented a value");
      if (!r.value() && member && !member->is_null())
        fail("optional_text dropped a value");
    } else {
      expect_failure(r.error());
    }
    if (auto r = a.u16(key); r.ok()) {
      if (!member || !member->is_number_integer() || *member != json(r.value()))
        fail("u16 accepted something else");
    } else {
      expect_failure(r.error());
      if (member && member->is_number_integer() && *member >= 0 && *member <= 65535)
        fail("u16 refused a port");
    }
    if (auto r = a.value(key); r.ok() != (member != nullptr))
      fail("value disagrees about presence");
    if (auto r = a.object(key); r.ok() != (member && member->is_object()))
      fail("object disagrees");
    if (auto r = a.array(key); r.ok() != (member && member->is_array()))
      fail("array disagrees");
    if (auto r = a.string_map(key); r.ok()) {
      if (!member || !member->is_object() || r.value().size() != member->size())
        fail("string_map lost members");
      for (const auto &[k, v] : r.value())
        if (!member->contains(k) || (*member)[k] != json(v))
          fail("string_map changed a member");
    } else {
      expect_failure(r.error());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The stand-ins must be what a well-formed call reaches, or fuzzing would open browsers.
  route("main", "plugin:opener|open_url", json{{"url", "https://example.invalid/"}});
  route("main", "plugin:notification|notify", json{{"options", {{"title", "t"}, {"body", "<b>"}}}});
  if (fuzz::g_launches != 1 || fuzz::g_notifications != 1)
    fail("the desktop stand-ins are not linked in");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  std::string_view text{reinterpret_cast<const char *>(data) + 1, size - 1};
  json parsed = json::parse(text, nullptr, false);
  json args = parsed.is_discarded() ? json(std::string{text}) : std::move(parsed);

  std::size_t pick = data[0] % (kCommands.size() + 1);
  if (pick == kCommands.size()) {
    // A whole message, read as the web view's handler reads it.
    auto message = host::bridge::read_message(text);
    if (message.ok())
      route("main", message.value().name, message.value().args);
    return 0;
  }
  std::string_view name = kCommands[pick];
  // The high bit calls from a window without grants: every platform command is refused.
  if (data[0] & 0x80) {
    auto failure = route("other", name, args);
    if (name.starts_with("plugin:") && failure != host::bridge::not_allowed_text(name))
      fail("a window without grants reached", name);
  } else {
    auto failure = route("main", name, args);
    // The last three names are no command; a platform-style name is refused by the allow-list.
    if (pick >= 15 && failure != (name.starts_with("plugin:") ? host::bridge::not_allowed_text(name)
                                                               : host::bridge::not_found_text(name)))
      fail("an unknown command was not refused:", name);
  }
  read_directly(name, args);
  return 0;
}
