// Durations as short texts: "0s", "999ns", "1.5µs", "2ms", "1m1.5s",
// "25h1m1s"; and dates: "2024-05-06 03:00".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvex::tui {

// `nanos` in the largest fitting unit below a second (ns, µs, ms), or from a
// second on as hours, minutes and seconds (hours only from an hour on,
// minutes from a minute on, both then written even when zero). Fractions
// keep only their significant digits; a negative value gets a leading "-".
std::string DurationText(int64_t nanos);

// Time spent so far, in whole tenths of a second: all that a watcher can
// read at ten redraws a second.
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);

// A moment given in seconds since the epoch, in local time, to the minute:
// "2024-05-06 03:00".
std::string DateText(int64_t seconds);

}  // namespace tarvex::tui
