// Colours and attributes of screen cells.
#pragma once

#include <cstdint>

namespace tarvex::term {

// A colour of the 16-colour palette, named after its index in the usual
// naming of that palette, or the terminal's default colour.
enum class Color : std::int8_t {
  Default = -1,
  Black = 0,
  Maroon = 1,
  Green = 2,
  Olive = 3,
  Navy = 4,
  Purple = 5,
  Teal = 6,
  Silver = 7,
  Grey = 8,
  Red = 9,
  Lime = 10,
  Yellow = 11,
  Blue = 12,
  Fuchsia = 13,
  Aqua = 14,
  White = 15,
};

// Returns the palette index of `c`, or -1 for the default colour and for any
// value outside the palette (so a bad value can never reach the terminal).
constexpr int PaletteIndex(Color c) {
  int i = static_cast<int>(c);
  return i >= 0 && i <= 15 ? i : -1;
}

enum class Attr : std::uint8_t {
  None = 0,
  Bold = 1 << 0,
  Dim = 1 << 1,
  Italic = 1 << 2,
  Underline = 1 << 3,
  Blink = 1 << 4,
  Reverse = 1 << 5,
};

constexpr Attr operator|(Attr a, Attr b) {
  return static_cast<Attr>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Attr operator&(Attr a, Attr b) {
  return static_cast<Attr>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool Has(Attr set, Attr a) { return (set & a) != Attr::None; }

struct Style {
  Color fg = Color::Default;
  Color bg = Color::Default;
  Attr attrs = Attr::None;

  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace tarvex::term
