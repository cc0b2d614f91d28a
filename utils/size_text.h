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

}  // namespace tarvex::utils
