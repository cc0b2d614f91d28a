#include "tree/name_filter.h"

#include <array>
#include <cstring>

namespace tarvex::node {

namespace {

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[static_cast<size_t>(i)] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  }
  return t;
}();

unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }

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
  if (folded.empty()) return true;
  if (folded.size() > name.size()) return false;
  // The first byte is looked for in both of its forms at once; the rest is
  // compared only where it matches, which is rare.
  const unsigned char first = static_cast<unsigned char>(folded[0]);
  const size_t last = name.size() - folded.size();
  for (size_t i = 0; i <= last; ++i) {
    if (Fold(name[i]) != first) continue;
    size_t k = 1;
    while (k < folded.size() && Fold(name[i + k]) == static_cast<unsigned char>(folded[k])) ++k;
    if (k == folded.size()) return true;
  }
  return false;
}

}  // namespace tarvex::node
