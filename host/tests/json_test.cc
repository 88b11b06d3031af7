/*
 * Checks the wording that describe_unexpected gives a parsed JSON value: strings, numbers and
 * booleans carry their kind and their text, while null, objects and arrays yield a bare word, with
 * objects called map and arrays sequence.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonReaderTexts, DescribeEachKindOfValue) {
  using host::json;
  const std::pair<const char *, const char *> cases[] = {
      {R"("x")", R"(string "x")"},
      {R"("tab\there")", R"(string "tab\there")"},
      {"3", "integer `3`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
      {"{}", "map"},
      {"[]", "sequence"},
  };
  for (auto [text, expected] : cases) {
    EXPECT_EQ(host::describe_unexpected(json::parse(text)), expected) << text;
  }
}

} // namespace
