#include "tui/code_points.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/utf8.h"

namespace tarvex::tui {
namespace {

TEST(PadTest, LeftPadsByCharactersNotBytes) {
  EXPECT_EQ(PadLeft("ab", 5), "   ab");
  EXPECT_EQ(PadLeft("↑", 3), "  ↑");  // 3 bytes, but one character
  EXPECT_EQ(PadLeft("   1.5 KiB", 10), "   1.5 KiB");
  EXPECT_EQ(PadLeft("[███████▌  ]", 10), "[███████▌  ]");  // longer: never cut
  EXPECT_EQ(PadLeft("", 2), "  ");
  EXPECT_EQ(PadLeft("\xE2\x86", 3), " \xE2\x86");  // each bad byte counts as one
}

TEST(PadTest, RightPadsByCharactersNotBytes) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  std::string arrow = PadRight("  ↑ (up)    : Move up", 36);
  EXPECT_EQ(utf8::CountCodePoints(arrow), 36u);
  EXPECT_EQ(arrow.size(), 38u);
  EXPECT_EQ(PadRight("too long", 3), "too long");
}

}  // namespace
}  // namespace tarvex::tui
