#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace zelvan_orvale::text {
namespace {

const std::string kFffd(kReplacementChar);

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", kFffd},
      {"a\xFF\xFE" "b", "a" + kFffd + kFffd + "b"},
      {"\xE2\x82", kFffd},                         // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", kFffd + "A"},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},     // surrogate code point: lead byte rejects the second
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // four-byte emoji
      {"\xC0\xAF", kFffd + kFffd},                 // overlong
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_lossy(c.input), c.expected) << c.input;
}

TEST(Utf8, IncompleteTailIsOnlyAnUnfinishedValidPrefix) {
  struct Case {
    std::string input;
    std::size_t tail;
  };
  const Case cases[] = {
      {"abc", 0},
      {"ab\xE2", 1},
      {"ab\xE2\x82", 2},
      {"ab\xE2\x82\xAC", 0},   // complete
      {"\xF0\x9F\x98", 3},
      {"ab\xFF", 0},           // never valid: not worth waiting for
      {"ab\xE0\x80", 0},       // second byte out of range for this lead
      {"\x82", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(incomplete_tail_length(c.input), c.tail) << c.input;
}

TEST(Utf8, WhitespaceIsTheUnicodeProperty) {
  EXPECT_EQ(trim(" \t\n\xC2\xA0x\xE3\x80\x80 "), "x");   // no-break space and ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");         // zero-width space is not whitespace
  EXPECT_EQ(trailing_whitespace_bytes("a\xE2\x80\xA8"), 3u);  // line separator
  EXPECT_EQ(leading_whitespace_bytes("   "), 3u);
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
}

}  // namespace
}  // namespace zelvan_orvale::text
