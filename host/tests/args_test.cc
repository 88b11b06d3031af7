// Argument reading: every failure text the page can see when a call's arguments are wrong.
#include "app/commands.h"
#include "bridge/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using host::json;

// Every command of the program, as it registers them at start-up.
const host::bridge::Router &program_router() {
  // Built on first use and then shared by the tests that need the whole program's commands.
  // Registration runs once because a router throws on a name it already holds. The router is never
  // deleted, so no destructor of it or of its handlers runs at exit.
  static const host::bridge::Router *router = [] {
    auto *r = new host::bridge::Router;
    host::app::register_commands(*r);
    return r;
  }();
  return *router;
}

// Routes one call and returns its failure text, or nullopt when it answered with a value
// (or has not answered yet).
std::optional<std::string> failure_of(const std::string &name, const json &args) {
  // The call is made as the window "main", the one the plugin commands are granted to, so a
  // refusal seen here comes from the name or the arguments and not from the window.
  const host::bridge::Router &router = program_router();
  std::optional<std::string> failure;
  // Kept apart from `failure`, since an empty `failure` alone could mean either a value or no
  // answer yet.
  bool answered = false;
  // The callback writes to this function's locals, so the answer has to arrive before call()
  // returns. Unknown names, refused names and bad arguments are answered that way, within the call
  // itself.
  router.call("main", name, args, host::bridge::Reply{[&](host::Result<json> result) {
                answered = true;
                if (!result.ok())
                  failure = result.error().text;
              }});
  // EXPECT and not ASSERT: googletest's ASSERT macros return without a value, which a function
  // returning an optional cannot do. The check is recorded and the caller still gets its result to
  // compare.
  EXPECT_TRUE(answered) << name << " did not answer at once";
  return failure;
}

// One call that must fail, with the whole text it must fail with.
struct ArgCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char *name;
  const char *command;
  const char *args; // JSON
  // Compared in full, so a change to a single quote or space in a message shows up as a failed
  // row.
  const char *failure;
};

// Holds no state of its own; it carries the row to the test body.
class ArgumentFailures : public ::testing::TestWithParam<ArgCase> {};

// Runs once per row. The args text is parsed first, so a row with malformed JSON fails by an
// exception from the parser and never reaches the router.
TEST_P(ArgumentFailures, NameTheKeyTheCommandAndTheReason) {
  const ArgCase &c = GetParam();
  // The expected text is wrapped in an optional so that a call which succeeds, giving nullopt,
  // counts as a mismatch.
  EXPECT_EQ(failure_of(c.command, json::parse(c.args)), std::optional<std::string>{c.failure});
}

// "invalid value" is for a whole number out of range: 65536 is one more than a u16 holds, and
// 4294967296 one more than a u32. "invalid type" is for the wrong kind, which includes 17652.0, a
// float even though its value is whole. Null is a wrong type for `port`, while an absent key is
// reported as missing. In the last rows the name fails before any argument is read: a plain
// unknown name is "not found", an ungranted one starting with "plugin:" is "not allowed by ACL".
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentFailures,
    ::testing::Values(
        ArgCase{"PortTooLarge", "await_oauth_callback", R"({"port": 65536})",
                "invalid args `port` for command `await_oauth_callback`: invalid value: integer "
                "`65536`, expected u16"},
        ArgCase{"PortNegative", "await_oauth_callback", R"({"port": -1})",
                "invalid args `port` for command `await_oauth_callback`: invalid value: integer "
                "`-1`, expected u16"},
        ArgCase{"PortFraction", "await_oauth_callback", R"({"port": 17652.5})",
                "invalid args `port` for command `await_oauth_callback`: invalid type: floating "
                "point `17652.5`, expected u16"},
        ArgCase{"PortWholeFloat", "await_oauth_callback", R"({"port": 17652.0})",
                "invalid args `port` for command `await_oauth_callback`: invalid type: floating "
                "point `17652.0`, expected u16"},
        ArgCase{"PortAsString", "await_oauth_callback", R"({"port": "17652"})",
                "invalid args `port` for command `await_oauth_callback`: invalid type: string "
                "\"17652\", expected u16"},
        ArgCase{"PortNull", "await_oauth_callback", R"({"port": null})",
                "invalid args `port` for command `await_oauth_callback`: invalid type: null, "
                "expected u16"},
        ArgCase{"PortMissing", "await_oauth_callback", R"({})",
                "invalid args `port` for command `await_oauth_callback`: command "
                "await_oauth_callback missing required key port"},
        ArgCase{"SecretMissing", "keychain_set", R"({"service": "s", "account": "a"})",
                "invalid args `secret` for command `keychain_set`: command keychain_set missing "
                "required key secret"},
        // Arguments are read in table order, so the first bad one is the one reported.
        ArgCase{"FirstBadArgumentWins", "keychain_set", R"({"account": 3})",
                "invalid args `service` for command `keychain_set`: command keychain_set missing "
                "required key service"},
        ArgCase{"AccountNotText", "keychain_get", R"({"service": "s", "account": 3})",
                "invalid args `account` for command `keychain_get`: invalid type: integer `3`, "
                "expected a string"},
        ArgCase{"ServiceBoolean", "keychain_delete", R"({"service": true, "account": "a"})",
                "invalid args `service` for command `keychain_delete`: invalid type: boolean "
                "`true`, expected a string"},
        ArgCase{"TokenNotText", "http_get_json", R"({"url": "u", "bearerToken": 7})",
                "invalid args `bearerToken` for command `http_get_json`: invalid type: integer "
                "`7`, expected a string"},
        ArgCase{"UrlArray", "http_get_json", R"({"url": ["u"]})",
                "invalid args `url` for command `http_get_json`: invalid type: sequence, "
                "expected a string"},
        ArgCase{"BodyMissing", "http_post_json", R"({"url": "u"})",
                "invalid args `body` for command `http_post_json`: command http_post_json "
                "missing required key body"},
        ArgCase{"FormMemberNumber", "http_post_form", R"({"url": "u", "form": {"a": "1", "b": 2}})",
                "invalid args `form` for command `http_post_form`: invalid type: integer `2`, "
                "expected a string"},
        ArgCase{"FormNotObject", "http_post_form", R"({"url": "u", "form": "a=1"})",
                "invalid args `form` for command `http_post_form`: invalid type: string \"a=1\", "
                "expected a map"},
        ArgCase{"QuotesEscaped", "http_post_form", R"({"url": "u", "form": "say \"hi\"\n"})",
                "invalid args `form` for command `http_post_form`: invalid type: string "
                "\"say \\\"hi\\\"\\n\", expected a map"},
        ArgCase{"AttentionMissing", "set_tray_attention", R"({})",
                "invalid args `attention` for command `set_tray_attention`: command "
                "set_tray_attention missing required key attention"},
        ArgCase{"AttentionAsText", "set_tray_attention", R"({"attention": "true"})",
                "invalid args `attention` for command `set_tray_attention`: invalid type: string "
                "\"true\", expected a boolean"},
        ArgCase{"AttentionAsCount", "set_tray_attention", R"({"attention": 1})",
                "invalid args `attention` for command `set_tray_attention`: invalid type: integer "
                "`1`, expected a boolean"},
        // A notification's id is the page's number for it; a bad one shows nothing.
        ArgCase{"NotificationIdAsText", "plugin:notification|notify",
                R"({"options": {"title": "t"}, "id": "7"})",
                "invalid args `id` for command `plugin:notification|notify`: invalid type: string "
                "\"7\", expected u32"},
        ArgCase{"NotificationIdNegative", "plugin:notification|notify",
                R"({"options": {"title": "t"}, "id": -1})",
                "invalid args `id` for command `plugin:notification|notify`: invalid value: "
                "integer `-1`, expected u32"},
        ArgCase{"NotificationIdTooLarge", "plugin:notification|notify",
                R"({"options": {"title": "t"}, "id": 4294967296})",
                "invalid args `id` for command `plugin:notification|notify`: invalid value: "
                "integer `4294967296`, expected u32"},
        ArgCase{"CaseMatters", "Keychain_get", R"({"service": "s", "account": "a"})",
                "Command Keychain_get not found"},
        ArgCase{"UnknownName", "nope", R"({})", "Command nope not found"},
        ArgCase{"ServiceNotGranted", "plugin:fs|read_file", R"({})",
                "Command plugin:fs|read_file not allowed by ACL"},
        ArgCase{"GrantedNameButWrongCase", "plugin:SQL|load", R"({})",
                "Command plugin:SQL|load not allowed by ACL"}),
    [](const ::testing::TestParamInfo<ArgCase> &info) { return std::string{info.param.name}; });

// Pins the granted names from both sides: the full list of registered plugin commands, then near
// misses that must stay refused.
TEST(Allowlist, GrantsExactlyThePageCommandsToMain) {
  const auto &router = program_router();
  std::vector<std::string> granted;
  // Collects names in the order the router's commands are iterated. The list below is sorted by
  // name and compared in order, so the test relies on that iteration being sorted too.
  for (const auto &[name, command] : router.commands())
    if (name.starts_with("plugin:"))
      granted.push_back(name);
  // An exact comparison: a plugin command added to or dropped from the program fails here until
  // this list is changed with it.
  EXPECT_EQ(granted, (std::vector<std::string>{
                         "plugin:notification|await_events",
                         "plugin:notification|is_permission_granted",
                         "plugin:notification|notify", "plugin:notification|request_permission",
                         "plugin:opener|open_url", "plugin:sql|close", "plugin:sql|execute",
                         "plugin:sql|execute_batch", "plugin:sql|load", "plugin:sql|select"}));
  // Being registered is not enough. The grant belongs to a window, so the same name passes for
  // "main" and is refused for "other".
  for (const auto &name : granted) {
    EXPECT_TRUE(router.is_allowed("main", name)) << name;
    EXPECT_FALSE(router.is_allowed("other", name)) << name;
  }
  // Names match whole: a trailing space, a service without a command, or an unlisted command of a
  // service that has granted ones is refused even for "main".
  for (const char *command : {"plugin:sql|load ", "plugin:opener|reveal_item_in_dir",
                              "plugin:notification|register_action_types", "plugin:tray|new",
                              "plugin:sql"})
    EXPECT_FALSE(router.is_allowed("main", command)) << command;
  // The program's own commands are open to every page the host loads.
  for (const char *command : {"keychain_get", "http_post_json", "await_oauth_callback"})
    EXPECT_TRUE(router.is_allowed("other", command)) << command;
}

// A second registration must fail loudly at start-up; otherwise one of two handlers under the same
// name would be lost without a sign.
TEST(Router, RefusesANameRegisteredTwice) {
  host::bridge::Router router;
  // Builds a fresh but equal command for each add(), so the two registrations differ in nothing
  // but their order.
  auto row = [] {
    return host::bridge::Command{"keychain_get", [](const host::bridge::Args &,
                                                    host::bridge::Reply r) { r(json(nullptr)); }};
  };
  router.add({row()});
  // The first add() has stored the name, so this one throws. The exception is a logic_error
  // because a repeated name is a mistake in the program, not in its input.
  EXPECT_THROW(router.add({row()}), std::logic_error);
}

// Covers command(), which joins a reader that turns the arguments into a typed value with a
// handler that receives that value. On a failed read the error goes straight to the reply.
TEST(Router, AReaderThatFailsKeepsTheHandlerFromRunning) {
  host::bridge::Router router;
  bool ran = false;
  // The reader wants a `title` text and the call below passes an empty object, so the read fails
  // and `ran` must stay false.
  router.add({host::bridge::command(
      "plugin:notification|notify",
      [](const host::bridge::Args &args) { return args.text("title"); },
      [&](std::string, host::bridge::Reply r) {
        ran = true;
        r(json(nullptr));
      },
      "main", host::bridge::Answer::null)});
  // Filled from the reply, which shows that the caller still gets an answer although the handler
  // never ran.
  std::optional<std::string> failure;
  router.call("main", "plugin:notification|notify", json::object(),
              host::bridge::Reply{[&](host::Result<json> r) {
                if (!r.ok())
                  failure = r.error().text;
              }});
  EXPECT_FALSE(ran);
  EXPECT_EQ(failure, "invalid args `title` for command `plugin:notification|notify`: command "
                     "plugin:notification|notify missing required key title");
}

// Uses a bare Command, whose handler takes the raw arguments, to follow one call through the
// router to the handler and then see the same name stopped for another window.
TEST(Router, AnAllowedServiceCommandReachesItsServiceWithItsArguments) {
  host::bridge::Router router;
  json seen;
  router.add({host::bridge::Command{
      "plugin:notification|notify",
      [&](const host::bridge::Args &args, host::bridge::Reply r) {
        // value() is taken without a check because the first call supplies `options` and the
        // second must not get this far.
        seen = args.object("options").value();
        r(json(nullptr));
      },
      "main"}});
  // The optional tells "no answer yet" from an answer, and the Result inside tells a value from a
  // failure.
  std::optional<host::Result<json>> answer;
  router.call("main", "plugin:notification|notify", json::parse(R"({"options": {"title": "t"}})"),
              host::bridge::Reply{[&](host::Result<json> result) { answer.emplace(result); }});
  // ASSERT stops the test here if the call was not answered with a value, as what the handler saw
  // would then mean nothing.
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(seen, json::parse(R"({"title": "t"})"));

  // The same command from another window never reaches the service.
  seen = nullptr;
  // Cleared so that the first call's answer cannot be taken for the second's.
  answer.reset();
  // "settings" is not the window named at registration. The arguments are empty as well, yet the
  // failure expected is the ACL one, so the window is checked before any argument matters.
  router.call("settings", "plugin:notification|notify", json::object(),
              host::bridge::Reply{[&](host::Result<json> result) { answer.emplace(result); }});
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error().text, "Command plugin:notification|notify not allowed by ACL");
  // Still the null set above, so the handler did not run.
  EXPECT_TRUE(seen.is_null());
}

// Both blocks append to one list, so the final comparison checks the texts, their order and that
// there are no extra answers.
TEST(Reply, AnswersOnceAndSpeaksUpWhenDropped) {
  std::vector<std::string> answers;
  {
    // The inner scope destroys both copies before the list is checked, which would reveal a second
    // answer given on destruction.
    host::bridge::Reply reply{[&](host::Result<json> r) {
      answers.push_back(r.ok() ? r.value().dump() : "error: " + r.error().text);
    }};
    // Copies share one answer between them: the copy's 1 is delivered, and the original's 2 on the
    // next line is dropped.
    auto copy = reply;
    copy(json(1));
    reply(json(2));
  }
  {
    // Goes out of scope without being called. The last owner then answers with an internal error,
    // so a caller is not left waiting for a command that forgot to reply.
    host::bridge::Reply forgotten{[&](host::Result<json> r) {
      answers.push_back(r.ok() ? r.value().dump() : "error: " + r.error().text);
    }};
  }
  // Exactly two entries: "1" from the first block, with neither "2" nor a drop error after it, and
  // the error from the second.
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "error: internal error: command did not answer"}));
}

} // namespace
