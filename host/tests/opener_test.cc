/*
 * Tests which URLs may be opened, at three depths: the yes/no test over a table of URLs, the check
 * that turns a refusal into an error, and the command called through a router. The last two use
 * the same refused file URL and expect the same text, so a page sees exactly what check() reports.
 */
#include "opener/opener.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
  const char *name;
  const char *url;
  bool allowed;
};

class OpenerAllowList : public ::testing::TestWithParam<UrlCase> {};

// The scheme must match exactly from the first character: an upper-case HTTPS, a leading space and
// "http:" without its slashes are all refused, while mailto: and tel: need no slashes.
TEST_P(OpenerAllowList, MatchesOnlyTheFourPatterns) {
  const UrlCase &c = GetParam();
  EXPECT_EQ(host::opener::is_allowed_url(c.url), c.allowed) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OpenerAllowList,
    ::testing::Values(UrlCase{"Https", "https://example.com/a?b=1", true},
                      UrlCase{"Http", "http://example.com", true},
                      UrlCase{"Mailto", "mailto:someone@example.com", true},
                      UrlCase{"Tel", "tel:+15551234567", true},
                      UrlCase{"File", "file:///etc/passwd", false},
                      UrlCase{"Javascript", "javascript:alert(1)", false},
                      UrlCase{"Data", "data:text/html,hi", false},
                      UrlCase{"OwnScheme", "stillvane://localhost/index.html", false},
                      UrlCase{"UpperCaseScheme", "HTTPS://example.com", false},
                      UrlCase{"LeadingSpace", " https://example.com", false},
                      UrlCase{"HttpWithoutSlashes", "http:example.com", false},
                      UrlCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<UrlCase> &info) { return std::string{info.param.name}; });

TEST(OpenerCheck, RefusalTextNamesTheUrl) {
  auto status = host::opener::check("file:///etc/passwd");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "Not allowed to open url file:///etc/passwd");
}

TEST(OpenerCommand, RefusesBeforeLaunchingAnything) {
  host::bridge::Router router;
  router.add(host::opener::commands());
  // Filled only by a refusal. It is compared straight after the call, without running a main loop,
  // so the refusal has to arrive before call() returns; an ok answer would leave it empty and fail
  // the comparison.
  std::string failure;
  router.call("main", "plugin:opener|open_url", host::json::parse(R"({"url": "file:///etc/passwd"})"),
              host::bridge::Reply{[&](host::Result<host::json> r) {
                if (!r.ok())
                  failure = r.error().text;
              }});
  EXPECT_EQ(failure, "Not allowed to open url file:///etc/passwd");
}

} // namespace
