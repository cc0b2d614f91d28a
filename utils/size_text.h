// Byte counts as short texts with power-of-1024 prefixes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::utils {

// `num` with one decimal and the largest prefix that keeps it below 1024
// ("1.5 KiB" for 1536 and "B"); halfway values round to the even digit.
std::string BytesToHumanReadable(double num, std::string_view suffix);

// A byte count as the screens show it: BytesToHumanReadable(size, "B").
std::string SizeText(int64_t size);

// The size text of the browser's rows: SizeText right-aligned in ten
// columns, never cut.
std::string FormatSize(int64_t size);

// A change of a byte count: SizeText of its magnitude with "+" or "−"
// (U+2212, the minus sign) in front ("+1.2 GiB", "−340.0 MiB"); "0.0 B"
// for none. A change held at a 64-bit limit reads "+8.0 EiB" or
// "−8.0 EiB".
std::string ChangeText(int64_t change);

// `part` as a share of `whole` with one decimal, rounded half up: "12.3%";
// "0.0%" when either is not positive, ">999%" past 999.9 %, so that it
// always fits six columns.
std::string PercentText(int64_t part, int64_t whole);

}  // namespace tarvex::utils
