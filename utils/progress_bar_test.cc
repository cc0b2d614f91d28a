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
}

// Sizes at and near the 64-bit limits, as a snapshot file can hold them:
// the bar stays bounded instead of building a gigantic text, and nothing
// overflows (the sanitizer build checks).
TEST(FormatProgressBarTest, SizesAtTheLimits) {
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  struct Case {
    int64_t size, max, width;
    std::string want;
  };
  const Case cases[] = {
      {kMax, kMax, 10, Repeat("#", 10)},
      {kMax - 1, kMax, 10, Repeat("#", 10)},  // rounds to the same double
      {kMax / 2, kMax, 10, Repeat("#", 5) + Repeat(" ", 5)},
      {kMin, kMin, 10, Repeat("#", 10)},
      {0, kMin, 10, Repeat(" ", 10)},
      {kMax, 1, 10, Repeat("#", 4096)},
      {kMin, 1, 10, Repeat(" ", 4096)},
      {-500000000000000000, 1, 10, Repeat(" ", 4096)},
      {500000000000000000, -1, 10, Repeat(" ", 4096)},
      {kMin, -1, 10, Repeat("#", 4096)},
      {kMax, kMin, 10, Repeat(" ", 20)},
      {1, 1, kMax, Repeat("#", 4096)},
      {-1, 1, kMax, Repeat(" ", 4096)},
      {1, 1, kMin, ""},
      {1, 0, kMax, Repeat(" ", 4096)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressBar(c.size, c.max, c.width), "[" + c.want + "]")
        << c.size << "/" << c.max << " width " << c.width;
  }
}

}  // namespace
}  // namespace tarvex::utils
