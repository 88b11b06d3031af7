// The relay's settings: where they come from, what is refused, and the file's permissions.
#include "relay/build.h"
#include "relay/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

using relay::Config;
using namespace std::chrono_literals;

// Calls relay::load_config with a made-up environment and, in the ConfigFile tests, a real file on
// disk, then checks the resulting Config or the failure text. Tests without a file pass
// std::nullopt as the path, so that what they see comes from the environment map or the defaults.
// The two settings below are enough for a load to succeed; tests copy them and then add, change or
// erase one, so a refusal can be put down to that change.
const std::map<std::string, std::string> kMinimal = {{"STILLVANE_RELAY_CLIENT_ID", "id-1"},
                                                     {"STILLVANE_RELAY_CLIENT_SECRET", "secret-1"}};

// The map moves into the returned closure, so the lookup stays usable after the caller's map is
// gone. An absent name gives nullopt while a name with an empty text would give that text, so the
// two cases stay distinct.
relay::Lookup lookup(std::map<std::string, std::string> env) {
  return [env = std::move(env)](const char *name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional{it->second};
  };
}

// Gives a test its own directory. TearDown removes it with all it holds, also after a failed
// ASSERT.
class ConfigFile : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's directory.
    m_dir = std::filesystem::temp_directory_path() /
            ("relay-config-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // The mode is set by chmod after writing, because a stream cannot choose one and the umask would
  // decide instead.
  std::string write(const std::string &text, mode_t mode) {
    auto path = (m_dir / "relay.conf").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode changes and before load_config reads it.
    std::ofstream{path} << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::filesystem::path m_dir;
};

TEST(Config, DefaultsNeedOnlyTheClientIdAndSecret) {
  auto config = relay::load_config(lookup(kMinimal), std::nullopt);
  ASSERT_TRUE(config.ok()) << config.error().text;
  const Config &c = config.value();
  EXPECT_EQ(c.client_id, "id-1");
  EXPECT_EQ(c.client_secret, "secret-1");
  EXPECT_EQ(c.redirect_uri, "http://localhost:17654/callback");
  EXPECT_EQ(c.listen, "127.0.0.1:8080");
  EXPECT_EQ(c.token_endpoint, relay::build::kDefaultTokenEndpoint);
  EXPECT_EQ(c.rate_limit, 30);
  EXPECT_TRUE(c.trusted_proxies.empty());
}

TEST(Config, TheBuiltInTokenEndpointIsOnTheBuildsAtlassianAuthorizationServer) {
  // Both sides become std::string so that the texts are compared and not two pointers.
  EXPECT_EQ(std::string{relay::build::kDefaultTokenEndpoint}, std::string{ATLASSIAN_AUTH_ORIGIN} + "/oauth/token");
}

TEST(Config, EnvironmentValuesAreRead) {
  auto env = kMinimal;
  // insert keeps an existing entry, which is fine here because none of these names is in kMinimal.
  env.insert({{"STILLVANE_RELAY_REDIRECT_URI", "http://localhost:17654/other"},
              {"STILLVANE_RELAY_LISTEN", "[::1]:9000"},
              {"STILLVANE_RELAY_TOKEN_ENDPOINT", "http://127.0.0.1:9/oauth/token"},
              {"STILLVANE_RELAY_RATE_LIMIT", "5"},
              {"STILLVANE_RELAY_TRUSTED_PROXIES", "10.0.0.1, ::1"},
              {"STILLVANE_RELAY_REQUEST_TIMEOUT", "0.25"},
              {"STILLVANE_RELAY_UPSTREAM_TIMEOUT", "2"}});
  auto config = relay::load_config(lookup(env), std::nullopt);
  ASSERT_TRUE(config.ok()) << config.error().text;
  const Config &c = config.value();
  EXPECT_EQ(c.redirect_uri, "http://localhost:17654/other");
  EXPECT_EQ(c.listen, "[::1]:9000");
  EXPECT_EQ(c.token_endpoint, "http://127.0.0.1:9/oauth/token");
  EXPECT_EQ(c.rate_limit, 5);
  EXPECT_EQ(c.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
  // Timeouts are given in seconds, fractions allowed: "0.25" is 250 ms and "2" is 2000 ms.
  EXPECT_EQ(c.request_timeout, 250ms);
  EXPECT_EQ(c.upstream_timeout, 2000ms);
}

// One setting that must be refused. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct Refused {
  const char *name;
  std::map<std::string, std::string> changes; // over kMinimal; an empty value removes the name
  const char *message;                        // a part of the failure text
};

class ConfigRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ConfigRefuses, WithAMessageNamingTheSetting) {
  auto env = kMinimal;
  // With NoClientId the empty value erases the id and leaves only the secret; with RateZero the
  // name is added to the two of kMinimal.
  for (const auto &[name, value] : GetParam().changes) {
    if (value.empty())
      env.erase(name);
    else
      env[name] = value;
  }
  auto config = relay::load_config(lookup(env), std::nullopt);
  ASSERT_FALSE(config.ok());
  // A substring search, so a row may give just the setting's name or a longer piece of the text.
  EXPECT_NE(config.error().text.find(GetParam().message), std::string::npos) << config.error().text;
}

// The rows sit at the edges of what is accepted: 65536 is one past the highest port, "::1:8080"
// lacks the brackets that set an IPv6 address apart from its port, and "10s" carries a unit where
// a bare number is wanted. Plain http is refused for a named host here, though
// EnvironmentValuesAreRead loads it for 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigRefuses,
    ::testing::Values(
        Refused{"NoClientId", {{"STILLVANE_RELAY_CLIENT_ID", ""}}, "no client id: set STILLVANE_RELAY_CLIENT_ID"},
        Refused{"NoSecret", {{"STILLVANE_RELAY_CLIENT_SECRET", ""}}, "no client secret: set STILLVANE_RELAY_CLIENT_SECRET"},
        Refused{"ListenHostName", {{"STILLVANE_RELAY_LISTEN", "localhost:8080"}}, "STILLVANE_RELAY_LISTEN"},
        Refused{"ListenNoPort", {{"STILLVANE_RELAY_LISTEN", "127.0.0.1"}}, "STILLVANE_RELAY_LISTEN"},
        Refused{"ListenPortTooBig", {{"STILLVANE_RELAY_LISTEN", "127.0.0.1:65536"}}, "STILLVANE_RELAY_LISTEN"},
        Refused{"ListenBareV6", {{"STILLVANE_RELAY_LISTEN", "::1:8080"}}, "STILLVANE_RELAY_LISTEN"},
        // The secret would cross the network in the clear.
        Refused{"PlainHttpEndpoint", {{"STILLVANE_RELAY_TOKEN_ENDPOINT", "http://auth.example.com/oauth/token"}},
                "STILLVANE_RELAY_TOKEN_ENDPOINT must be an https URL"},
        Refused{"EndpointNotAUrl", {{"STILLVANE_RELAY_TOKEN_ENDPOINT", "auth.example.com"}},
                "STILLVANE_RELAY_TOKEN_ENDPOINT"},
        Refused{"RateZero", {{"STILLVANE_RELAY_RATE_LIMIT", "0"}}, "STILLVANE_RELAY_RATE_LIMIT"},
        Refused{"RateWord", {{"STILLVANE_RELAY_RATE_LIMIT", "lots"}}, "STILLVANE_RELAY_RATE_LIMIT"},
        Refused{"ProxyName", {{"STILLVANE_RELAY_TRUSTED_PROXIES", "10.0.0.1,proxy.local"}},
                "STILLVANE_RELAY_TRUSTED_PROXIES"},
        Refused{"TimeoutZero", {{"STILLVANE_RELAY_UPSTREAM_TIMEOUT", "0"}}, "STILLVANE_RELAY_UPSTREAM_TIMEOUT"},
        Refused{"TimeoutUnit", {{"STILLVANE_RELAY_REQUEST_TIMEOUT", "10s"}}, "STILLVANE_RELAY_REQUEST_TIMEOUT"}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST_F(ConfigFile, IsReadWithCommentsAndQuotesAndTheEnvironmentWins) {
  auto path = write("# the relay\n\nSTILLVANE_RELAY_CLIENT_ID = file-id\n"
                    "STILLVANE_RELAY_CLIENT_SECRET=\"file secret\"\nSTILLVANE_RELAY_RATE_LIMIT=7\n",
                    0600);
  // The environment holds only the rate limit, so id and secret must come from the file, and 9
  // must win over the file's 7.
  auto config = relay::load_config(lookup({{"STILLVANE_RELAY_RATE_LIMIT", "9"}}), path);
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config.value().client_id, "file-id");
  EXPECT_EQ(config.value().client_secret, "file secret");
  EXPECT_EQ(config.value().rate_limit, 9);
}

TEST_F(ConfigFile, OpenToOtherUsersIsRefusedWhateverItHolds) {
  const std::string text = "STILLVANE_RELAY_CLIENT_ID=a\nSTILLVANE_RELAY_CLIENT_SECRET=b\n";
  // Group access is allowed, as 0640 shows. The last octal digit decides: read (4), write (2) or
  // execute (1) for others is each enough to refuse.
  for (auto [mode, refused] : {std::pair{0600, false}, {0640, false}, {0400, false}, {0644, true},
                               {0604, true}, {0602, true}, {0601, true}, {0666, true}}) {
    auto path = write(text, static_cast<mode_t>(mode));
    auto config = relay::load_config(lookup({}), path);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    EXPECT_EQ(!config.ok(), refused) << "mode " << octal;
    // EXPECT_EQ above does not end the test, so the error is read only when there is one.
    if (refused && !config.ok()) {
      EXPECT_EQ(config.error().text, path + " is open to other users (mode " + octal +
                                         ") and holds the client secret; chmod o-rwx " + path);
    }
  }
}

TEST_F(ConfigFile, FaultsNameTheFileAndLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Lines count from 1: the first text is faulty on its second line, the second on its first.
  for (const Case &c : {Case{"STILLVANE_RELAY_CLIENT_ID=a\nSTILLVANE_RELAY_SECRET=b\n",
                             ":2: unknown setting STILLVANE_RELAY_SECRET"},
                        Case{"STILLVANE_RELAY_CLIENT_ID a\n", ":1: expected NAME=VALUE"}}) {
    auto path = write(c.text, 0600);
    // The environment alone would do here, yet a fault in the file still fails the load.
    auto config = relay::load_config(lookup(kMinimal), path);
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_EQ(config.error().text, path + c.message);
  }
  // A file that was asked for but does not exist is an error and not a reason to fall back on the
  // environment.
  auto missing = (m_dir / "absent.conf").string();
  auto config = relay::load_config(lookup(kMinimal), missing);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().text, "cannot open " + missing + ": No such file or directory");
}

} // namespace
