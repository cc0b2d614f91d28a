#include "utils/progress_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::utils {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FormatProgressBarTest, EighthBlocksTable) {
  struct Case {
    int64_t size, max;
    std::string want;
  };
  const Case cases[] = {
      {100, 100, "[██████████]"},
      {0, 100, "[          ]"},
      {50, 100, "[█████     ]"},
      {37, 100, "[███▋      ]"},
      {1, 100, "[▏         ]"},
      {95, 100, "[█████████▌]"},
      {99, 100, "[█████████▉]"},
      {7, 8, "[████████▊ ]"},
      {1, 3, "[███▍      ]"},
      {1536, 2048, "[███████▌  ]"},
      {12345, 0, "[          ]"},  // no maximum: empty cells, size ignored
      {200, 100, "[" + Repeat("█", 20) + "]"},  // wider than asked: never cut
      {-37, 100, "[" + Repeat(" ", 13) + "]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressBar(c.size, c.max, 10, EighthBlocks()), c.want)
        << c.size << "/" << c.max;
  }
}

TEST(FormatProgressBarTest, DefaultSetAndWidths) {
  const std::vector<std::string> one = {"x"};
  EXPECT_EQ(FormatProgressBar(37, 100, 10), "[####      ]");
  EXPECT_EQ(FormatProgressBar(1, 100, 10), "[#         ]");
  EXPECT_EQ(FormatProgressBar(37, 100, 10, one), "[####      ]");  // too few entries
  EXPECT_EQ(FormatProgressBar(5, 10, 0, EighthBlocks()), "[]");
  EXPECT_EQ(FormatProgressBar(5, 0, 0, EighthBlocks()), "[]");
  EXPECT_EQ(FormatProgressBar(5, 0, -3), "[]");
  // Absurd ratios stay bounded instead of building a gigantic text.
  EXPECT_EQ(FormatProgressBar(INT64_MAX, 1, 10), "[##########]");
}

}  // namespace
}  // namespace tarvex::utils
