// The host's one UTF-8 decoder, on the boundaries of each sequence length.
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds byte strings to the decoder and checks the first character it reads, or how many bytes it
// reports as invalid. Each case is also run through the whole-string check, which must agree with
// the decoder. The table pairs valid sequences at the limits of a length with ill-formed
// neighbours.
struct DecodeCase {
  const char *name;
  std::string bytes;
  char32_t code_point; // of the first character, when well-formed
  std::size_t length;  // 0: ill-formed
  std::size_t invalid; // the maximal subpart, when ill-formed
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, ReadsTheFirstCharacterOrItsMaximalSubpart) {
  const DecodeCase &c = GetParam();
  host::Utf8Char got = host::decode_utf8(c.bytes);
  EXPECT_EQ(got.length, c.length);
  if (c.length > 0) {
    EXPECT_EQ(got.code_point, c.code_point);
    // Holds because any bytes after the first character in these cases are ill-formed: C3 A9 FF
    // decodes with length 2 of 3, so the whole string must be refused.
    EXPECT_EQ(host::is_utf8(c.bytes), c.bytes.size() == c.length);
  } else {
    EXPECT_EQ(got.invalid, c.invalid);
    EXPECT_FALSE(host::is_utf8(c.bytes));
  }
}

// Nul passes an explicit size because a plain literal would end at the zero byte. ED A0 80 has one
// invalid byte, as A0 cannot follow ED, while E2 82 x has two.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Decode,
    ::testing::Values(
        DecodeCase{"Nul", std::string("\0", 1), 0, 1, 0},
        DecodeCase{"LastAscii", "\x7F", 0x7F, 1, 0},
        DecodeCase{"FirstTwoByte", "\xC2\x80", 0x80, 2, 0},
        DecodeCase{"OverlongTwoByte", "\xC1\xBF", 0, 0, 1},
        DecodeCase{"LoneContinuation", "\x80", 0, 0, 1},
        DecodeCase{"FirstThreeByte", "\xE0\xA0\x80", 0x800, 3, 0},
        DecodeCase{"OverlongThreeByte", "\xE0\x9F\xBF", 0, 0, 1},
        DecodeCase{"LastBeforeSurrogates", "\xED\x9F\xBF", 0xD7FF, 3, 0},
        DecodeCase{"Surrogate", "\xED\xA0\x80", 0, 0, 1},
        DecodeCase{"Replacement", "\xEF\xBF\xBD", 0xFFFD, 3, 0},
        DecodeCase{"FirstFourByte", "\xF0\x90\x80\x80", 0x10000, 4, 0},
        DecodeCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0},
        DecodeCase{"PastLastCodePoint", "\xF4\x90\x80\x80", 0, 0, 1},
        DecodeCase{"F5NeverStarts", "\xF5\x80\x80\x80", 0, 0, 1},
        DecodeCase{"TruncatedAtTheEnd", "\xF0\x9F\x98", 0, 0, 3},
        DecodeCase{"BrokenThirdByte", "\xE2\x82x", 0, 0, 2},
        DecodeCase{"FollowedByMore", "\xC3\xA9\xFF", 0xE9, 2, 0}),
    [](const ::testing::TestParamInfo<DecodeCase> &info) { return std::string{info.param.name}; });

} // namespace
