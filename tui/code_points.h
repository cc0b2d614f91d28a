// Padding of texts to a width counted in characters (Unicode code points),
// the way the row and help formats count them, rather than in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::tui {

// `text` right-aligned in at least `width` characters: spaces added on the
// left, never cut ("%10s").
std::string PadLeft(std::string_view text, std::size_t width);

// `text` left-aligned in at least `width` characters: spaces added on the
// right, never cut ("%-*s").
std::string PadRight(std::string_view text, std::size_t width);

}  // namespace tarvex::tui
