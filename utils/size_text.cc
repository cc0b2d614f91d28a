#include "utils/size_text.h"

#include <cstdio>
#include <string>

namespace tarvex::utils {

namespace {

// printf's %f rounds the exact binary value correctly, ties to even.
std::string Fixed1(double num) {
  char buf[400];  // %.1f of the largest double needs 310 characters
  std::snprintf(buf, sizeof buf, "%3.1f", num);
  return buf;
}

}  // namespace

std::string BytesToHumanReadable(double num, std::string_view suffix) {
  static constexpr const char* kUnits[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi"};
  for (const char* unit : kUnits) {
    if (num < 1024) return Fixed1(num) + " " + unit + std::string(suffix);
    num /= 1024;
  }
  return Fixed1(num) + " Yi" + std::string(suffix);
}

std::string SizeText(int64_t size) { return BytesToHumanReadable(static_cast<double>(size), "B"); }

std::string FormatSize(int64_t size) {
  std::string text = SizeText(size);
  if (text.size() < 10) text.insert(0, 10 - text.size(), ' ');
  return text;
}

std::string ChangeText(int64_t change) {
  if (change == 0) return SizeText(0);
  // Through a double, since the magnitude of the lowest change has no
  // 64-bit form.
  const double magnitude = change < 0 ? -static_cast<double>(change) : static_cast<double>(change);
  return (change < 0 ? "\u2212" : "+") + BytesToHumanReadable(magnitude, "B");
}

std::string PercentText(int64_t part, int64_t whole) {
  if (part <= 0 || whole <= 0) return "0.0%";
  // Tenths of a percent, in integers: no product of two 64-bit figures
  // overflows 128 bits.
  __extension__ typedef __int128 Wide;
  const Wide permille = (static_cast<Wide>(part) * 2000 + whole) / (static_cast<Wide>(whole) * 2);
  if (permille > 9999) return ">999%";
  const int tenths = static_cast<int>(permille);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

}  // namespace tarvex::utils
