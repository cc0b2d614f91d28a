/*
 * Folds case through a 256-entry table built at compile time, and finds a folded text in a name.
 * NameMatcher builds a shift table from the text once; HeldBy then slides along the name,
 * comparing the text's last byte first. HoldsFolded builds a new matcher on every call.
 */
#include "tree/name_filter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarvex::node {

namespace {

// Every byte maps to itself except 'A' to 'Z', which map to 'a' to 'z'.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[static_cast<size_t>(i)] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  }
  return t;
}();

unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }

// Texts shorter than this are looked for at every place.
constexpr size_t kShortText = 3;

}  // namespace

std::string_view LastName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FoldAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(Fold(c));
  return out;
}

bool HoldsFolded(std::string_view name, std::string_view folded) {
  return NameMatcher(folded).HeldBy(name);
}

NameMatcher::NameMatcher(std::string_view folded) : folded_(folded) {
  const size_t m = folded_.size();
  shift_.fill(static_cast<uint32_t>(std::min<size_t>(m, UINT32_MAX)));
  for (size_t i = 0; i + 1 < m; ++i) {
    // Later copies of a byte overwrite earlier ones, so the shortest distance to the end wins. For
    // "abc": 'a' gets 2, 'b' gets 1, and every other byte, 'c' included, gets 3.
    shift_[static_cast<unsigned char>(folded_[i])] = static_cast<uint32_t>(std::min<size_t>(m - 1 - i, UINT32_MAX));
  }
}

bool NameMatcher::HeldBy(std::string_view name) const {
  const size_t m = folded_.size();
  if (m == 0) return true;
  if (m > name.size()) return false;
  if (m < kShortText) {
    // Each step of the search waits for the last: for a text this short,
    // looking at every place, each independent of the others, is faster.
    const unsigned char first = static_cast<unsigned char>(folded_[0]);
    for (size_t at = 0; at + m <= name.size(); ++at) {
      // `at + m <= name.size()` keeps `at + 1` in range when m is 2.
      if (Fold(name[at]) == first && (m == 1 || Fold(name[at + 1]) == static_cast<unsigned char>(folded_[1]))) {
        return true;
      }
    }
    return false;
  }
  const unsigned char last = static_cast<unsigned char>(folded_[m - 1]);
  for (size_t at = 0; at + m <= name.size();) {
    const unsigned char under = Fold(name[at + m - 1]);
    if (under == last) {
      size_t k = 0;
      while (k + 1 < m && Fold(name[at + k]) == static_cast<unsigned char>(folded_[k])) ++k;
      if (k + 1 == m) return true;
    }
    // For "abc" in "xxabc": at 0 the byte under 'c' is 'a', so at moves to 2, where 'c' ends a
    // match.
    at += shift_[under];
  }
  return false;
}

}  // namespace tarvex::node
