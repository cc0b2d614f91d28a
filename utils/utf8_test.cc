/*
 * Drives DecodeAt, IsValid, CountCodePoints and Encode from tables; each decode case lists the
 * steps DecodeAt must take from the text's start, and IsValid must agree with those steps.
 */
#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarvex::utf8 {
namespace {

// What DecodeAt takes, step by step, from the start of a text.
struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<Decoded> steps;
};
// Makes gtest show a failing parameter by its name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, TakesCharactersAndIllFormedParts) {
  const DecodeCase& c = GetParam();
  std::size_t pos = 0;
  bool valid = true;
  for (const Decoded& want : c.steps) {
    ASSERT_LT(pos, c.text.size());
    Decoded got = DecodeAt(c.text, pos);
    // Only negativity is fixed, not which negative value comes back, so any negative is compared
    // as -1.
    EXPECT_EQ(got.code_point < 0 ? -1 : got.code_point, want.code_point) << "at " << pos;
    EXPECT_EQ(got.length, want.length) << "at " << pos;
    pos += got.length;
    valid = valid && want.code_point >= 0;
  }
  // The steps must cover the whole text, so a case that lists too few of them fails.
  EXPECT_EQ(pos, c.text.size());
  // Valid as a whole exactly when every step is a character, also behind
  // ASCII.
  EXPECT_EQ(IsValid(c.text), valid);
  // Eight ASCII bytes in front send IsValid through its one-byte shortcut before the case's own
  // bytes are decoded from position 8.
  EXPECT_EQ(IsValid("abcdefgh" + c.text), valid);
}

// 0xC0 never begins a valid sequence, 0xE0 needs a second byte of 0xA0 or more, 0xED one of at
// most 0x9F, and 0xF4 one of at most 0x8F, so those cases split byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTable,
    ::testing::Values(
        DecodeCase{"Ascii", "a", {{'a', 1}}},
        DecodeCase{"TwoBytes", "é", {{0xE9, 2}}},
        DecodeCase{"ThreeBytes", "↑", {{0x2191, 3}}},
        DecodeCase{"FourBytes", "📁", {{0x1F4C1, 4}}},
        DecodeCase{"LineSeparator", "\u2028", {{0x2028, 3}}},
        DecodeCase{"LastScalarValue", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
        DecodeCase{"StrayContinuation", "\x80x", {{-1, 1}, {'x', 1}}},
        DecodeCase{"Overlong", "\xC0\x80", {{-1, 1}, {-1, 1}}},
        DecodeCase{"OverlongThree", "\xE0\x80\xAF", {{-1, 1}, {-1, 1}, {-1, 1}}},
        DecodeCase{"Surrogate", "\xED\xA0\x80", {{-1, 1}, {-1, 1}, {-1, 1}}},
        DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80", {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}},
        // A sequence cut short is one part, however many bytes it had.
        DecodeCase{"CutShort", "\xE2\x82x", {{-1, 2}, {'x', 1}}},
        DecodeCase{"CutShortAtEnd", "a\xF0\x9F\x98", {{'a', 1}, {-1, 3}}},
        // Only four bytes are looked at, so what follows is never read.
        DecodeCase{"FollowedByMore", "📁📁", {{0x1F4C1, 4}, {0x1F4C1, 4}}}),
    [](const auto& tp) { return std::string(tp.param.name); });

struct CountCase {
  const char* name;
  std::string text;
  std::size_t count;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountCodePointsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountCodePointsTest, Counts) {
  EXPECT_EQ(CountCodePoints(GetParam().text), GetParam().count);
}

// A hex escape takes every hex digit after it, so "\xC3a" would be one escape; the two adjacent
// literals keep the 'a' apart.
INSTANTIATE_TEST_SUITE_P(
    Table, CountCodePointsTest,
    ::testing::Values(
        CountCase{"Empty", "", 0}, CountCase{"Ascii", "abc", 3},
        CountCase{"TwoByte", "µs", 2}, CountCase{"ThreeByteArrow", "  ↑ (up)", 8},
        CountCase{"FourByteEmoji", "📁x", 2},
        CountCase{"Bar", "[███████▌  ]", 12},
        CountCase{"StrayContinuation", "\x80\x80", 2},
        CountCase{"LeadWithoutContinuation", "\xC3" "a", 2},
        CountCase{"CutShortAtEnd", "\xE2\x86", 2},
        CountCase{"Overlong", "\xC0\x80", 2}, CountCase{"OverlongThree", "\xE0\x80\x80", 3},
        CountCase{"Surrogate", "\xED\xA0\x80", 3},
        CountCase{"AboveUnicode", "\xF4\x90\x80\x80", 4},
        CountCase{"LastValid", "\xF4\x8F\xBF\xBF", 1}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Utf8, Encode) {
  EXPECT_EQ(Encode(U'a'), "a");
  EXPECT_EQ(Encode(U'\u00E9'), "é");
  EXPECT_EQ(Encode(U'\u2191'), "↑");
  EXPECT_EQ(Encode(U'\U0001F4C1'), "📁");
  EXPECT_EQ(Encode(U'\U0010FFFF'), "\xF4\x8F\xBF\xBF");
  // A surrogate and the value just past U+10FFFF both come out as U+FFFD.
  EXPECT_EQ(Encode(0xD800), "\uFFFD");
  EXPECT_EQ(Encode(0x110000), "\uFFFD");
  // Append adds to the string's existing content instead of replacing it.
  std::string out = "x";
  Append(U'↓', &out);
  EXPECT_EQ(out, "x↓");
}

}  // namespace
}  // namespace tarvex::utf8
