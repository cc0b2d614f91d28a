#include "tui/code_points.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarvex::tui {
namespace {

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

TEST(PadTest, LeftPadsByCharactersNotBytes) {
  EXPECT_EQ(PadLeft("ab", 5), "   ab");
  EXPECT_EQ(PadLeft("↑", 3), "  ↑");  // 3 bytes, but one character
  EXPECT_EQ(PadLeft("   1.5 KiB", 10), "   1.5 KiB");
  EXPECT_EQ(PadLeft("[███████▌  ]", 10), "[███████▌  ]");  // longer: never cut
  EXPECT_EQ(PadLeft("", 2), "  ");
}

TEST(PadTest, RightPadsByCharactersNotBytes) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  std::string arrow = PadRight("  ↑ (up)    : Move up", 36);
  EXPECT_EQ(CountCodePoints(arrow), 36u);
  EXPECT_EQ(arrow.size(), 38u);
  EXPECT_EQ(PadRight("too long", 3), "too long");
}

}  // namespace
}  // namespace tarvex::tui
