/*
 * Pads text with spaces to a width counted in code points by utf8::CountCodePoints, so a
 * multi-byte character counts once; text as wide or wider comes back uncut.
 */
#include "tui/code_points.h"

#include "utils/utf8.h"

namespace tarvex::tui {

std::string PadLeft(std::string_view text, std::size_t width) {
  std::size_t have = utf8::CountCodePoints(text);
  std::string out;
  // "↑" is three bytes but one code point, so a width of 3 adds two spaces before it.
  if (have < width) out.assign(width - have, ' ');
  out.append(text);
  return out;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t have = utf8::CountCodePoints(text);
  if (have < width) out.append(width - have, ' ');
  return out;
}

}  // namespace tarvex::tui
