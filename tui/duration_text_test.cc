/*
 * Checks DurationText against a table of nanosecond counts, one test per case: the edges of each
 * unit, the minute and hour prefixes, negative values and both int64 extremes. It also checks
 * DateText in two time zones, including a date that crosses midnight.
 */
#include "tui/duration_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "testing/test_tree.h"

namespace tarvex::tui {
namespace {

struct DurationCase {
  int64_t nanos;
  const char* text;
};
// Makes gtest print a failing case as its nanosecond count rather than as the struct's raw bytes.
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.nanos << "ns"; }

class DurationTextTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTextTest, Writes) { EXPECT_EQ(DurationText(GetParam().nanos), GetParam().text); }

constexpr int64_t kSecond = 1'000'000'000;

INSTANTIATE_TEST_SUITE_P(
    Table, DurationTextTest,
    ::testing::Values(
        DurationCase{0, "0s"}, DurationCase{1, "1ns"}, DurationCase{999, "999ns"},
        DurationCase{1'000, "1µs"}, DurationCase{1'500, "1.5µs"},
        DurationCase{1'001, "1.001µs"}, DurationCase{999'999, "999.999µs"},
        DurationCase{1'000'000, "1ms"}, DurationCase{2'000'000, "2ms"},
        DurationCase{1'234'567, "1.234567ms"}, DurationCase{1'000'100, "1.0001ms"},
        DurationCase{999'999'999, "999.999999ms"}, DurationCase{kSecond, "1s"},
        DurationCase{kSecond + 1, "1.000000001s"}, DurationCase{1'500'000'000, "1.5s"},
        DurationCase{59 * kSecond, "59s"}, DurationCase{60 * kSecond, "1m0s"},
        DurationCase{61'500'000'000, "1m1.5s"}, DurationCase{3'599 * kSecond, "59m59s"},
        DurationCase{3'600 * kSecond, "1h0m0s"}, DurationCase{3'601 * kSecond, "1h0m1s"},
        DurationCase{90'061 * kSecond, "25h1m1s"}, DurationCase{-1'500, "-1.5µs"},
        DurationCase{-61'500'000'000, "-1m1.5s"},
        DurationCase{std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
        DurationCase{std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"}));

TEST(DateTextTest, LocalTimeToTheMinute) {
  constexpr int64_t kMay6 = 1714964400;  // 2024-05-06 03:00:00 UTC
  {
    // The POSIX zone "UTC0" has no offset, so each expected text is the UTC time itself.
    node::InTimeZone utc("UTC0");
    EXPECT_EQ(DateText(kMay6), "2024-05-06 03:00");
    EXPECT_EQ(DateText(kMay6 + 59), "2024-05-06 03:00");  // seconds are dropped, not rounded
    EXPECT_EQ(DateText(0), "1970-01-01 00:00");
  }
  node::InTimeZone east("EST5");  // five hours behind, across midnight
  EXPECT_EQ(DateText(kMay6), "2024-05-05 22:00");
}

}  // namespace
}  // namespace tarvex::tui
