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

TEST(BytesToHumanReadableTest, LargePrefixesAndSuffix) {
  EXPECT_EQ(BytesToHumanReadable(std::ldexp(1.0, 70), "B"), "1.0 ZiB");
  EXPECT_EQ(BytesToHumanReadable(std::ldexp(1.0, 80), "B"), "1.0 YiB");
  EXPECT_EQ(BytesToHumanReadable(std::ldexp(1.0, 90), "B"), "1024.0 YiB");
  EXPECT_EQ(BytesToHumanReadable(0, ""), "0.0 ");
  EXPECT_EQ(BytesToHumanReadable(2048, "bit"), "2.0 Kibit");
}

}  // namespace
}  // namespace tarvex::utils
