#include "utils/progress_bar.h"

#include <algorithm>
#include <cmath>

namespace tarvex::utils {

namespace {

std::string repeatString(const std::string& s, int64_t n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kDefaultBlocks[] = {" ", "#"};

constexpr int64_t kMostCells = 4096;

}  // namespace

std::span<const std::string> EighthBlocks() {
  static const std::string kEighths[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
  return kEighths;
}

std::string FormatProgressBar(int64_t size, int64_t maxSize, int64_t width,
                              std::span<const std::string> blockChars) {
  std::span<const std::string> set = blockChars.size() < 2 ? kDefaultBlocks : blockChars;
  const int64_t k = static_cast<int64_t>(set.size());
  // A size far beyond the largest one, or far below zero (both only from a
  // snapshot file), would ask for up to 10^19 cells: a bar holds at most
  // kMostCells of each kind, wider than any terminal.
  width = std::clamp(width, -kMostCells, kMostCells);
  if (maxSize == 0) return "[" + repeatString(set[0], width) + "]";

  double ratio = static_cast<double>(size) / static_cast<double>(maxSize);
  constexpr double most = kMostCells;
  double scaled = std::clamp(ratio * static_cast<double>(width), -most, most);

  int64_t filledLength = static_cast<int64_t>(scaled);
  int64_t remainingLength = std::min(width - filledLength, kMostCells);
  double fractionalPart = std::fmod(scaled, 1.0);
  std::string progressBar = repeatString(set[k - 1], filledLength);
  if (fractionalPart > 0 && filledLength < width) {
    auto fractionalIndex = static_cast<int64_t>(static_cast<double>(k - 2) * fractionalPart) + 1;
    progressBar += set[fractionalIndex];
    remainingLength -= 1;
  }
  progressBar += repeatString(set[0], remainingLength);
  return "[" + progressBar + "]";
}

}  // namespace tarvex::utils
