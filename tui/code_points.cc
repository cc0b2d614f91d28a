#include "tui/code_points.h"

namespace tarvex::tui {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when there
// is none (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, or cut short).
std::size_t SequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return continuation(1) ? 2 : 0;
  if (b0 < 0xF0) {
    if (!continuation(1) || !continuation(2)) return 0;
    unsigned char b1 = byte(1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 < 0xF5) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    unsigned char b1 = byte(1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    std::size_t n = SequenceLength(text);
    text.remove_prefix(n == 0 ? 1 : n);
    ++count;
  }
  return count;
}

std::string PadLeft(std::string_view text, std::size_t width) {
  std::size_t have = CountCodePoints(text);
  std::string out;
  if (have < width) out.assign(width - have, ' ');
  out.append(text);
  return out;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t have = CountCodePoints(text);
  if (have < width) out.append(width - have, ' ');
  return out;
}

}  // namespace tarvex::tui
