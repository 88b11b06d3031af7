// services.conf: what each file makes of each source, and what --check-services and the page get.
#include "services/services_conf.h"

#include "bridge/router.h"
#include "services/commands.h"

#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

using host::services::BuiltIn;
using host::services::evaluate;
using host::services::FileContents;
using host::services::ServicesSetup;
using host::services::Source;
using host::services::State;

// The path is given to evaluate() apart from the contents, so no such file has to exist. It
// matters here as text: the expected reasons below begin with it or name it.
constexpr const char *kPath = "/conf/services.conf";

// What a build nobody configured carries.
const BuiltIn kPlaceholders{"00000000000000.00000000000000", "00000000-0000-0000-0000-000000000000",
                            "00000000000000000000000000000000", "https://relay.stillvane.example"};
// A build made with real-looking values (as the whole-app build is).
const BuiltIn kConfigured{"111.222", "6731de76-14a6-49ae-97bc-6eba6914391e",
                          "Xb3kL9mQ2vR7tY4wZ8nP1cF6hJ0dS5gA", "https://relay.built.test"};

// A build made with values that could never work.
const BuiltIn kBadBuiltIn{"abc", kConfigured.microsoft_client_id, kConfigured.atlassian_client_id,
                          "ftp://relay.test"};

// One valid value for each key, written in deliberately uneven ways: with and without spaces
// around "=", with and without blank lines between groups, a GUID in mixed case, and a relay
// address with a port and a trailing slash. Tests that pair it with kPlaceholders can only get
// their values from this text.
constexpr const char *kGoodFile = "# my own registrations\n"
                                  "[slack]\n"
                                  "client_id = 73618204591736.52840193746120\n"
                                  "\n"
                                  "[microsoft]\n"
                                  "client_id=0A1B2C3D-4e5f-6789-abcd-ef0123456789\n"
                                  "[atlassian]\n"
                                  "client_id = aaaaBBBBccccDDDDeeeeFFFF00001111\n"
                                  "relay_url = https://relay.example.com:8443/\n";

// One source's expected outcome: its state, and its `from` when set up or its reason otherwise.
struct Expect {
  State state;
  const char *detail;
};

// One row of the table: what was found at the path, the values built in, and the outcome expected
// for each source. Rows that pass {} as contents stand for a missing file.
struct FileCase {
  // Becomes the last part of the test's name, so it has to be unique within the table and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char *name;
  FileContents contents;
  // A pointer, so that rows can share the three constants above. The test dereferences it without
  // a check, so each row has to set it.
  const BuiltIn *built_in;
  // Rows fill these by position, so the order slack, microsoft, atlassian is part of how the table
  // reads.
  Expect slack, microsoft, atlassian;
  // Rows without such a problem leave this at its default. It must not be null, since the test
  // reads its first character to see whether a problem is expected.
  const char *problem = ""; // a problem of the file that belongs to no source
};

// Contents of a file that was there and could be read. The unreadable row builds its FileContents
// directly, with the system's error text in place of the file's.
FileContents text(const char *t) { return {FileContents::Kind::text, t}; }

// Not set up means that no usable value was given anywhere; invalid means that something was given
// and is wrong. A placeholder shows the difference: in the build it counts as no value and gives
// kNotSetUp, but written into the file it is a mistake and gives kInvalid. Only the second makes
// valid() false.
constexpr State kSetUp = State::set_up;
constexpr State kNotSetUp = State::not_set_up;
constexpr State kInvalid = State::invalid;

// Macros rather than constants, because adjacent string literals are joined by the compiler:
// NO_ATL_ID "; " NO_RELAY is one literal, the reason given when both Atlassian values are missing.
// They spell out the path, so they have to change together with kPath.
#define NO_SLACK_ID "no client id: set client_id under [slack] in /conf/services.conf"
#define NO_MS_ID "no client id: set client_id under [microsoft] in /conf/services.conf"
#define NO_ATL_ID "no client id: set client_id under [atlassian] in /conf/services.conf"
#define NO_RELAY "no relay address: set relay_url under [atlassian] in /conf/services.conf"

class ServicesConfFile : public ::testing::TestWithParam<FileCase> {};

// Compares each source's state and detail with the row, then the problems that belong to no
// source, then the verdict on the whole set-up. The checks are EXPECTs, so one run shows every
// source that differs.
TEST_P(ServicesConfFile, DecidesEachSourceOnItsOwn) {
  const FileCase &c = GetParam();
  ServicesSetup setup = evaluate(kPath, c.contents, *c.built_in);
  // Indexed below by the numeric value of Source, so this order has to match the enum's, and a
  // source added to kSources needs an entry here too.
  const Expect *expected[] = {&c.slack, &c.microsoft, &c.atlassian};
  for (Source source : host::services::kSources) {
    const auto &got = setup[source];
    const Expect &want = *expected[static_cast<std::size_t>(source)];
    std::string_view name = host::services::group_name(source);
    EXPECT_EQ(got.state, want.state) << name << ": " << got.reason;
    // Picks the field by the state that was reached, not by the one expected. If the state is
    // wrong, this line usually fails as well and shows the actual origin or reason.
    EXPECT_EQ(got.state == kSetUp ? got.from : got.reason, want.detail) << name;
    // A source that is not fully set up must give away none of its values, even a good one. In
    // AtlassianIdWithPlaceholderRelay the file's client id is fine, but the relay address is
    // missing, so both fields have to be empty.
    if (got.state != kSetUp) {
      EXPECT_EQ(got.client_id + got.relay_url, "") << name << ": no value is handed on";
    }
  }
  // Joined without a separator: a row expecting no problem compares with an empty string, and a
  // row expecting one compares with that text alone. A second, unexpected problem would lengthen
  // the string and fail.
  std::string problems;
  for (const auto &p : setup.problems)
    problems += p;
  EXPECT_EQ(problems, c.problem);
  // Being merely not set up does not count against the file, so the row with no file and a
  // placeholder build is still valid. A problem outside the sources does count: with the unknown
  // group [slak] all three sources are set up from the build, yet valid() is false.
  bool any_invalid = c.slack.state == kInvalid || c.microsoft.state == kInvalid ||
                     c.atlassian.state == kInvalid || *c.problem;
  EXPECT_EQ(setup.valid(), !any_invalid);
}

// The rows fix how far each mistake reaches. File values replace built-in ones key by key, so
// Atlassian can take its id from the file and its relay from the build. A mistake inside a known
// group spoils that source alone, and the good built-in value does not step in for it. A line that
// cannot be parsed, a key before any group or an unreadable file spoils all three. Line numbers
// count comments and blank lines: in "# fine", "", "[slack]", "client_id 1.2" the bad line is
// number 4.
INSTANTIATE_TEST_SUITE_P(
    Files, ServicesConfFile,
    ::testing::Values(
        FileCase{"MissingPlaceholderBuild", {}, &kPlaceholders,
                 {kNotSetUp, NO_SLACK_ID}, {kNotSetUp, NO_MS_ID},
                 {kNotSetUp, NO_ATL_ID "; " NO_RELAY}},
        FileCase{"MissingConfiguredBuild", {}, &kConfigured,
                 {kSetUp, "built-in"}, {kSetUp, "built-in"}, {kSetUp, "built-in"}},
        FileCase{"EmptyFileIsNoFile", text("\n# nothing yet\n"), &kConfigured,
                 {kSetUp, "built-in"}, {kSetUp, "built-in"}, {kSetUp, "built-in"}},
        FileCase{"EveryValueFromTheFile", text(kGoodFile), &kPlaceholders,
                 {kSetUp, "services.conf"}, {kSetUp, "services.conf"}, {kSetUp, "services.conf"}},
        FileCase{"CrLfLines", text("[slack]\r\nclient_id = 1.2\r\n"), &kPlaceholders,
                 {kSetUp, "services.conf"}, {kNotSetUp, NO_MS_ID},
                 {kNotSetUp, NO_ATL_ID "; " NO_RELAY}},
        FileCase{"FileOverBuild", text("[slack]\nclient_id = 9.9\n"), &kConfigured,
                 {kSetUp, "services.conf"}, {kSetUp, "built-in"}, {kSetUp, "built-in"}},
        FileCase{"AtlassianIdFromFileRelayBuiltIn",
                 text("[atlassian]\nclient_id = aaaaBBBBccccDDDDeeeeFFFF00001111\n"), &kConfigured,
                 {kSetUp, "built-in"}, {kSetUp, "built-in"},
                 {kSetUp, "client_id from services.conf, relay_url built-in"}},
        FileCase{"AtlassianIdWithPlaceholderRelay",
                 text("[atlassian]\nclient_id = aaaaBBBBccccDDDDeeeeFFFF00001111\n"), &kPlaceholders,
                 {kNotSetUp, NO_SLACK_ID}, {kNotSetUp, NO_MS_ID}, {kNotSetUp, NO_RELAY}},
        FileCase{"LoopbackRelayOverPlainHttp",
                 text("[atlassian]\nrelay_url = http://127.0.0.1:18086\n"), &kConfigured,
                 {kSetUp, "built-in"}, {kSetUp, "built-in"},
                 {kSetUp, "relay_url from services.conf, client_id built-in"}},
        FileCase{"RepeatedGroupSpoilsOnlyItsSource",
                 text("[slack]\nclient_id = 1.2\n[microsoft]\nclient_id = 6731de76-14a6-49ae-97bc-6eba6914391e\n"
                      "[slack]\nclient_id = 3.4\n"),
                 &kPlaceholders,
                 {kInvalid, "/conf/services.conf:5: [slack] appears a second time (first at line 1)"},
                 {kSetUp, "services.conf"}, {kNotSetUp, NO_ATL_ID "; " NO_RELAY}},
        FileCase{"UnknownKey", text("[microsoft]\nclient_id = 6731de76-14a6-49ae-97bc-6eba6914391e\nsecret = x\n"),
                 &kConfigured, {kSetUp, "built-in"},
                 {kInvalid, "/conf/services.conf:3: unknown key \"secret\" in [microsoft]"},
                 {kSetUp, "built-in"}},
        FileCase{"RelayKeyBelongsToAtlassianOnly", text("[slack]\nrelay_url = https://r.example.com\n"),
                 &kConfigured, {kInvalid, "/conf/services.conf:2: unknown key \"relay_url\" in [slack]"},
                 {kSetUp, "built-in"}, {kSetUp, "built-in"}},
        FileCase{"RepeatedKey", text("[slack]\nclient_id = 1.2\nclient_id = 3.4\n"), &kConfigured,
                 {kInvalid, "/conf/services.conf:3: client_id appears a second time in [slack] (first at line 2)"},
                 {kSetUp, "built-in"}, {kSetUp, "built-in"}},
        FileCase{"UnknownGroupBelongsToNoSource", text("[slak]\nclient_id = 1.2\n"), &kConfigured,
                 {kSetUp, "built-in"}, {kSetUp, "built-in"}, {kSetUp, "built-in"},
                 "/conf/services.conf:1: unknown group [slak]; the groups are [slack], [microsoft] and [atlassian]"},
        FileCase{"BadLineSpoilsTheWholeFile", text("# fine\n\n[slack]\nclient_id 1.2\n"), &kConfigured,
                 {kInvalid, "/conf/services.conf:4: not a key = value line, a [group] or a # comment"},
                 {kInvalid, "/conf/services.conf:4: not a key = value line, a [group] or a # comment"},
                 {kInvalid, "/conf/services.conf:4: not a key = value line, a [group] or a # comment"}},
        FileCase{"KeyBeforeAnyGroup", text("client_id = 1.2\n"), &kConfigured,
                 {kInvalid, "/conf/services.conf:1: a key before the first [group]"},
                 {kInvalid, "/conf/services.conf:1: a key before the first [group]"},
                 {kInvalid, "/conf/services.conf:1: a key before the first [group]"}},
        FileCase{"UnclosedGroup", text("[slack\n"), &kConfigured,
                 {kInvalid, "/conf/services.conf:1: a group header is a name in square brackets, like [slack]"},
                 {kInvalid, "/conf/services.conf:1: a group header is a name in square brackets, like [slack]"},
                 {kInvalid, "/conf/services.conf:1: a group header is a name in square brackets, like [slack]"}},
        FileCase{"Unreadable", {FileContents::Kind::unreadable, "Is a directory"}, &kConfigured,
                 {kInvalid, "/conf/services.conf: cannot be read: Is a directory"},
                 {kInvalid, "/conf/services.conf: cannot be read: Is a directory"},
                 {kInvalid, "/conf/services.conf: cannot be read: Is a directory"}},
        FileCase{"PlaceholderWrittenIntoTheFile",
                 text("[slack]\nclient_id = 00000000000000.00000000000000\n"), &kConfigured,
                 {kInvalid, "/conf/services.conf:2: client_id \"00000000000000.00000000000000\" is a placeholder, not a real client id"},
                 {kSetUp, "built-in"}, {kSetUp, "built-in"}},
        FileCase{"BadBuiltInValue", {}, &kBadBuiltIn,
                 {kInvalid, "the built-in client_id \"abc\" is not a Slack client id (digits, a dot, digits)"},
                 {kSetUp, "built-in"},
                 {kInvalid, "the built-in relay_url \"ftp://relay.test\" must start with https://"}}),
    [](const ::testing::TestParamInfo<FileCase> &info) { return std::string{info.param.name}; });

// Each value's shape, checked where the file gives it: accepted values are set up, the others
// say what they should look like.
struct ValueCase {
  const char *name;
  // Has to be slack, microsoft or atlassian, because the test takes any other text to mean
  // atlassian.
  const char *group;
  const char *line; // the key = value line
  // Written without the path and line number, which the test puts in front.
  const char *reason; // "" when accepted
};

class ServicesConfValue : public ::testing::TestWithParam<ValueCase> {};

// Wraps the row's line in a two-line file and evaluates it over a fully configured build. The
// build supplies the key that the row leaves out, so RelayLocalhost, which gives only relay_url,
// still ends up set up. It also shows that a rejected value is reported and not quietly replaced
// by the good built-in one.
TEST_P(ServicesConfValue, ChecksTheShape) {
  const ValueCase &c = GetParam();
  std::string file = std::string{"["} + c.group + "]\n" + c.line + "\n";
  ServicesSetup setup = evaluate(kPath, text(file.c_str()), kConfigured);
  Source source = std::string_view{c.group} == "slack"       ? Source::slack
                  : std::string_view{c.group} == "microsoft" ? Source::microsoft
                                                             : Source::atlassian;
  const auto &got = setup[source];
  if (*c.reason == '\0') {
    EXPECT_EQ(got.state, kSetUp) << got.reason;
  } else {
    EXPECT_EQ(got.state, kInvalid);
    EXPECT_EQ(got.reason, std::string{"/conf/services.conf:2: "} + c.reason);
  }
}

// Many rejected rows miss the rule by a single step. Atlassian31 is one character short of 32,
// while AtlassianDash has 32 characters with a wrong one at the end. GuidDashMoved keeps the full
// 36 characters but groups them 7-5-4-4-12. Ports 0 and 65536 lie just outside 1 to 65535.
// "client_id =" counts as an empty value that was given, so it is invalid rather than missing.
// RelayPlaceholder has the shape of a proper https origin and is refused only for being the
// placeholder.
INSTANTIATE_TEST_SUITE_P(
    Values, ServicesConfValue,
    ::testing::Values(
        ValueCase{"SlackLongRuns", "slack", "client_id = 73618204591736.52840193746120", ""},
        ValueCase{"SlackNoDot", "slack", "client_id = 7361820459173652840193746120",
                  "client_id \"7361820459173652840193746120\" is not a Slack client id (digits, a dot, digits)"},
        ValueCase{"SlackTwoDots", "slack", "client_id = 1.2.3",
                  "client_id \"1.2.3\" is not a Slack client id (digits, a dot, digits)"},
        ValueCase{"SlackEmptySide", "slack", "client_id = 123.",
                  "client_id \"123.\" is not a Slack client id (digits, a dot, digits)"},
        ValueCase{"SlackEmpty", "slack", "client_id =",
                  "client_id \"\" is not a Slack client id (digits, a dot, digits)"},
        ValueCase{"SlackTrailingSpaceShows", "slack", "client_id = 1.2 x",
                  "client_id \"1.2 x\" is not a Slack client id (digits, a dot, digits)"},
        ValueCase{"GuidUpperCase", "microsoft", "client_id = 6731DE76-14A6-49AE-97BC-6EBA6914391E", ""},
        ValueCase{"GuidInBraces", "microsoft", "client_id = {6731de76-14a6-49ae-97bc-6eba6914391e}",
                  "client_id \"{6731de76-14a6-49ae-97bc-6eba6914391e}\" is not a Microsoft client id (a GUID: 8-4-4-4-12 hexadecimal digits)"},
        ValueCase{"GuidNotHex", "microsoft", "client_id = 6731de76-14a6-49ae-97bc-6eba6914391g",
                  "client_id \"6731de76-14a6-49ae-97bc-6eba6914391g\" is not a Microsoft client id (a GUID: 8-4-4-4-12 hexadecimal digits)"},
        ValueCase{"GuidDashMoved", "microsoft", "client_id = 6731de7-614a6-49ae-97bc-6eba6914391e",
                  "client_id \"6731de7-614a6-49ae-97bc-6eba6914391e\" is not a Microsoft client id (a GUID: 8-4-4-4-12 hexadecimal digits)"},
        ValueCase{"Atlassian31", "atlassian", "client_id = aaaaBBBBccccDDDDeeeeFFFF0000111",
                  "client_id \"aaaaBBBBccccDDDDeeeeFFFF0000111\" is not an Atlassian client id (32 letters and digits)"},
        ValueCase{"AtlassianDash", "atlassian", "client_id = aaaaBBBBccccDDDDeeeeFFFF0000111-",
                  "client_id \"aaaaBBBBccccDDDDeeeeFFFF0000111-\" is not an Atlassian client id (32 letters and digits)"},
        ValueCase{"RelayOrigin", "atlassian", "relay_url = https://relay.example.com", ""},
        ValueCase{"RelayLocalhost", "atlassian", "relay_url = http://localhost:8080", ""},
        ValueCase{"RelayPlainHttpElsewhere", "atlassian", "relay_url = http://relay.example.com",
                  "relay_url \"http://relay.example.com\" must start with https:// (http:// only for 127.0.0.1 or localhost)"},
        ValueCase{"RelayWithPath", "atlassian", "relay_url = https://relay.example.com/v1",
                  "relay_url \"https://relay.example.com/v1\" must be an origin without a path, query or fragment"},
        ValueCase{"RelayWithQuery", "atlassian", "relay_url = https://relay.example.com?x=1",
                  "relay_url \"https://relay.example.com?x=1\" must be an origin without a path, query or fragment"},
        ValueCase{"RelayWithUser", "atlassian", "relay_url = https://me@relay.example.com",
                  "relay_url \"https://me@relay.example.com\" must not carry a user name"},
        ValueCase{"RelayPortZero", "atlassian", "relay_url = https://relay.example.com:0",
                  "relay_url \"https://relay.example.com:0\" has a port that is not a number from 1 to 65535"},
        ValueCase{"RelayPortTooBig", "atlassian", "relay_url = https://relay.example.com:65536",
                  "relay_url \"https://relay.example.com:65536\" has a port that is not a number from 1 to 65535"},
        ValueCase{"RelayNoHost", "atlassian", "relay_url = https://",
                  "relay_url \"https://\" has no valid host name"},
        ValueCase{"RelayOtherScheme", "atlassian", "relay_url = wss://relay.example.com",
                  "relay_url \"wss://relay.example.com\" must start with https://"},
        ValueCase{"RelayPlaceholder", "atlassian", "relay_url = https://relay.stillvane.example",
                  "relay_url \"https://relay.stillvane.example\" is a placeholder, not a real relay"}),
    [](const ::testing::TestParamInfo<ValueCase> &info) { return std::string{info.param.name}; });

// Evaluated over the placeholder build, so every value seen here must have come from the file. The
// GUID keeps the mixed case in which it was written: it is checked but not normalised.
TEST(ServicesConfValues, HandsOnTheValuesInEffect) {
  ServicesSetup setup = evaluate(kPath, text(kGoodFile), kPlaceholders);
  EXPECT_EQ(setup[Source::slack].client_id, "73618204591736.52840193746120");
  EXPECT_EQ(setup[Source::microsoft].client_id, "0A1B2C3D-4e5f-6789-abcd-ef0123456789");
  EXPECT_EQ(setup[Source::atlassian].client_id, "aaaaBBBBccccDDDDeeeeFFFF00001111");
  // The relay's address is joined with paths, so a trailing "/" is dropped.
  EXPECT_EQ(setup[Source::atlassian].relay_url, "https://relay.example.com:8443");
}

// The file as it lies on disk: missing, not a file, and present.
class ServicesConfRead : public ::testing::Test {
protected:
  // Each test gets a new, empty folder, GLib replacing the XXXXXX with a unique ending. The file
  // itself is not created, so path() names something missing until a test puts a file or folder
  // there.
  void SetUp() override { m_dir = g_dir_make_tmp("services-conf-XXXXXX", nullptr); }
  // Works from the inside out, because a folder can only be removed once it is empty. g_remove
  // takes both files and empty folders, which covers either thing a test may have left at path().
  // Results are ignored, since an entry that was never made is normal here.
  void TearDown() override {
    g_remove((m_dir + "/services.conf/inner").c_str());
    g_remove((m_dir + "/services.conf").c_str());
    g_rmdir(m_dir.c_str());
  }
  std::string path() const { return m_dir + "/services.conf"; }
  std::string m_dir;
};

// Having no file is an ordinary state, not an error: the set-up stays valid and the values name
// the build as their origin.
TEST_F(ServicesConfRead, MissingFileLeavesTheBuiltInValues) {
  ServicesSetup setup = host::services::read(path(), kConfigured);
  EXPECT_TRUE(setup.valid());
  EXPECT_EQ(setup[Source::slack].from, "built-in");
  EXPECT_EQ(setup[Source::slack].client_id, "111.222");
}

// Something that exists but cannot be read is treated differently from a missing file: all three
// sources become invalid, although the build carries good values for each of them.
TEST_F(ServicesConfRead, AFolderInItsPlaceIsUnreadable) {
  // An ASSERT, because without the folder the path would simply be missing and the checks below
  // would be about the wrong case.
  ASSERT_EQ(g_mkdir(path().c_str(), 0700), 0);
  ServicesSetup setup = host::services::read(path(), kConfigured);
  EXPECT_FALSE(setup.valid());
  for (Source source : host::services::kSources) {
    EXPECT_EQ(setup[source].state, kInvalid);
    // Only the beginning is compared, since the rest of the reason is left to whatever describes
    // the read error.
    EXPECT_TRUE(setup[source].reason.starts_with(path() + ": cannot be read: ")) << setup[source].reason;
  }
}

TEST_F(ServicesConfRead, ReadsThePresentFile) {
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // the file before read() opens it.
  std::ofstream{path()} << "[slack]\nclient_id = 5.6\n";
  ServicesSetup setup = host::services::read(path(), kPlaceholders);
  EXPECT_EQ(setup[Source::slack].client_id, "5.6");
  // The file has no [microsoft] group and the build has only a placeholder, so there is nothing to
  // fall back on.
  EXPECT_EQ(setup[Source::microsoft].state, kNotSetUp);
}

// The expected folder comes from the same GLib call rather than a fixed path, so the test holds
// whatever the user's home or XDG settings are.
TEST(ServicesConfPath, LivesInTheAppsConfigFolder) {
  std::string path = host::services::default_path("app.test.Id");
  EXPECT_EQ(path, std::string{g_get_user_config_dir()} + "/app.test.Id/services.conf");
}

TEST(ServicesConfReport, OneLinePerSourceThenTheFilesProblems) {
  ServicesSetup setup = evaluate(kPath,
                         text("[slack]\nclient_id = 1.2\n[atlassian]\nclient_id = x\n[github]\n"),
                         kConfigured);
  EXPECT_EQ(host::services::report(setup),
            "slack: set up (services.conf)\n"
            "microsoft: set up (built-in)\n"
            "atlassian: not set up \u2014 /conf/services.conf:4: client_id \"x\" is not an Atlassian "
            "client id (32 letters and digits)\n"
            "/conf/services.conf:5: unknown group [github]; the groups are [slack], [microsoft] and "
            "[atlassian]\n");
}

// Compares the dumped text, not the parsed value, so the order of the keys is checked too: setUp
// comes before clientId. Withheld values are null rather than empty strings, reason is null for a
// source that is set up, and only atlassian has a relayUrl.
TEST(ServicesConfJson, GivesThePageValuesOnlyForSourcesThatAreSetUp) {
  ServicesSetup setup = evaluate(kPath, text("[slack]\nclient_id = 1.2\n"), kPlaceholders);
  // The raw strings are closed before each NO_ macro and reopened after it, because a macro name
  // inside a literal would not be expanded.
  EXPECT_EQ(host::services::to_json(setup).dump(),
            R"({"slack":{"setUp":true,"clientId":"1.2","reason":null},)"
            R"("microsoft":{"setUp":false,"clientId":null,"reason":")" NO_MS_ID R"("},)"
            R"("atlassian":{"setUp":false,"clientId":null,"relayUrl":null,"reason":")" NO_ATL_ID
            "; " NO_RELAY R"("}})");
}

// The page asks through the bridge, from its own window, and gets the set-up decided at start.
TEST(ServicesConfigCommand, AnswersTheMainWindowWithTheSetUpOfTheStart) {
  host::bridge::Router router;
  ServicesSetup setup = evaluate(kPath, text("[slack]\nclient_id = 1.2\n"), kPlaceholders);
  // The command is handed a set-up that has already been evaluated, not a path, so the answers
  // below are checked against this same object.
  router.add(host::services::commands(setup));
  // Returns the answer straight after the call, without running a main loop. The reply writes into
  // a local variable by reference, so this helper only suits commands that answer before call()
  // returns. With no answer the optional stays empty, which the ASSERTs below catch before reading
  // it.
  auto ask = [&](std::string_view window, const char *args) {
    std::optional<host::Result<host::json>> answer;
    router.call(window, "services_config", host::json::parse(args),
                host::bridge::Reply{[&](host::Result<host::json> r) { answer.emplace(std::move(r)); }});
    return answer;
  };
  auto answer = ask("main", "{}");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), host::services::to_json(setup));
  EXPECT_EQ(answer->value()["slack"]["clientId"], "1.2");
  // Whatever the page sends along is ignored.
  auto with_args = ask("main", R"({"slack": {"clientId": "9.9"}})");
  ASSERT_TRUE(with_args && with_args->ok());
  // The first answer serves as the reference: the 9.9 sent along must neither show up in this one
  // nor change it.
  EXPECT_EQ(with_args->value(), answer->value());
  // The arguments are the same as in the first call and only the window differs, so the refusal
  // can only be due to the window. It arrives as an error answer to the caller, not as silence.
  auto elsewhere = ask("other", "{}");
  ASSERT_TRUE(elsewhere && !elsewhere->ok());
  EXPECT_EQ(elsewhere->error().text, "Command services_config not allowed by ACL");
}

} // namespace
