/*
 * Checks the size texts of size_text.h against fixed tables: FormatSize padding and rounding,
 * ChangeText signs, prefixes beyond exbi, and PercentText's integer rounding up to the 64-bit
 * limits.
 */
#include "utils/size_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tarvex::utils {
namespace {

TEST(FormatSizeTest, Table) {
  struct Case {
    int64_t size;
    const char* want;
  };
  // A negative size is always below 1024, so it stays in plain bytes however large it is: -1048576
  // never gets a prefix and runs past ten columns.
  const Case cases[] = {
      {0, "     0.0 B"},
      {1023, "  1023.0 B"},
      {1024, "   1.0 KiB"},
      {1280, "   1.2 KiB"},  // 1.25: halfway, even digit
      {1536, "   1.5 KiB"},
      {1792, "   1.8 KiB"},  // 1.75: halfway, even digit
      {1048575, "1024.0 KiB"},  // tested before rounding
      {1048576, "   1.0 MiB"},
      {int64_t{1} << 40, "   1.0 TiB"},
      {INT64_MAX, "   8.0 EiB"},
      {-1, "    -1.0 B"},
      {-1048576, "-1048576.0 B"},  // longer than ten: never cut
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.size), c.want) << c.size;
}

TEST(ChangeTextTest, SignedMagnitudes) {
  struct Case {
    int64_t change;
    const char* want;
  };
  // As doubles, INT64_MAX and the magnitude of INT64_MIN both become 2^63, and 2^63 divided six
  // times by 1024 is 8, hence "8.0 EiB" for either sign.
  const Case cases[] = {
      {0, "0.0 B"},
      {1, "+1.0 B"},
      {-1, "\u22121.0 B"},
      {1288490189, "+1.2 GiB"},
      {-356515840, "\u2212340.0 MiB"},
      {-1048575, "\u22121024.0 KiB"},  // the magnitude decides the unit, before rounding
      {INT64_MAX, "+8.0 EiB"},
      {INT64_MIN, "\u22128.0 EiB"},  // no 64-bit magnitude: still the lowest change
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeText(c.change), c.want) << c.change;
}

TEST(BytesToHumanReadableTest, LargePrefixesAndSuffix) {
  // 2^70 is divided seven times and reaches 1 at the Zi step; 2^90 reaches 1024 at the Yi step,
  // which has no test, so it prints as 1024.0.
  EXPECT_EQ(BytesToHumanReadable(std::ldexp(1.0, 70), "B"), "1.0 ZiB");
  EXPECT_EQ(BytesToHumanReadable(std::ldexp(1.0, 80), "B"), "1.0 YiB");
  EXPECT_EQ(BytesToHumanReadable(std::ldexp(1.0, 90), "B"), "1024.0 YiB");
  EXPECT_EQ(BytesToHumanReadable(0, ""), "0.0 ");
  EXPECT_EQ(BytesToHumanReadable(2048, "bit"), "2.0 Kibit");
}

TEST(PercentTextTest, Table) {
  struct Case {
    int64_t part, whole;
    const char* want;
  };
  // Permille is part*1000/whole + 0.5, rounded down: 1/2000 gives exactly 1 and 1/2001 just under
  // it; 9999/1000 gives 9999, and 10000/1000 gives 10000, past the limit.
  const Case cases[] = {
      {1, 8, "12.5%"},           {1, 3, "33.3%"},
      {2, 3, "66.7%"},           {1, 2000, "0.1%"},   // 0.05 %: half up
      {1, 2001, "0.0%"},         {5, 5, "100.0%"},
      {0, 5, "0.0%"},            {5, 0, "0.0%"},
      {-1, 5, "0.0%"},           {9999, 1000, "999.9%"},
      {10000, 1000, ">999%"},    {INT64_MAX, INT64_MAX, "100.0%"},
      {INT64_MAX - 1, INT64_MAX, "100.0%"},  {INT64_MAX / 3, INT64_MAX, "33.3%"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentText(c.part, c.whole), c.want) << c.part << "/" << c.whole;
}

}  // namespace
}  // namespace tarvex::utils
