/*
 * Writes durations as short texts with units, and seconds since the epoch as local dates.
 * DurationText picks the unit from the magnitude and leaves the digits after the point to
 * Fraction. ElapsedText cuts a duration down to whole tenths before handing it to DurationText.
 */
#include "tui/duration_text.h"

#include <ctime>

namespace tarvex::tui {

namespace {

// The whole part of value / 10^digits, then, if the rest is not zero, a
// point and the rest's digits without trailing zeros.
std::string Fraction(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  uint64_t rest = value % scale;
  if (rest == 0) return text;
  std::string frac = std::to_string(rest);
  // The zeros the number lost are put back in front of the rest: Fraction(1'001, 3) has rest 1,
  // padded to "001", giving "1.001".
  frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return text + "." + frac;
}

}  // namespace

std::string DurationText(int64_t nanos) {
  if (nanos == 0) return "0s";
  // The magnitude in unsigned arithmetic, so INT64_MIN has one too.
  uint64_t u = static_cast<uint64_t>(nanos);
  // Two's complement negation: for INT64_MIN the cast gives 2^63, and ~u + 1 leaves it at 2^63,
  // the right magnitude.
  if (nanos < 0) u = ~u + 1;
  std::string text;
  constexpr uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  if (u < kMicro) {
    text = std::to_string(u) + "ns";
  } else if (u < kMilli) {
    text = Fraction(u, 3) + "µs";
  } else if (u < kSecond) {
    text = Fraction(u, 6) + "ms";
  } else {
    uint64_t whole_seconds = u / kSecond;
    // Only the seconds below a minute go into the fraction: 61.5 s gives "1.5s" here, and the one
    // minute is put in front below.
    text = Fraction(whole_seconds % 60 * kSecond + u % kSecond, 9) + "s";
    uint64_t minutes = whole_seconds / 60;
    if (minutes > 0) {
      text = std::to_string(minutes % 60) + "m" + text;
      uint64_t hours = minutes / 60;
      if (hours > 0) text = std::to_string(hours) + "h" + text;
    }
  }
  return nanos < 0 ? "-" + text : text;
}

std::string ElapsedText(std::chrono::steady_clock::duration elapsed) {
  const int64_t tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  return DurationText(tenths * 100'000'000);
}

std::string DateText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[64];
  if (localtime_r(&t, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return "?";
  }
  return text;
}

}  // namespace tarvex::tui
