// Key events as widgets receive them.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex::term {

enum class Key : std::uint8_t {
  Char,     // a typed character, in KeyEvent::ch
  Control,  // Ctrl with a character key: KeyEvent::ch is the lower-case
            // letter ('a' for Ctrl-A), or '@', '\\', ']', '^', '_'
  Enter,
  Tab,
  Backtab,  // Shift-Tab
  Escape,
  Backspace,  // also Ctrl-H
  Delete,
  Insert,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  F,  // a function key; KeyEvent::ch holds its number (1 for F1)
};

enum class Mod : std::uint8_t {
  None = 0,
  Shift = 1 << 0,
  Alt = 1 << 1,
  Ctrl = 1 << 2,
};

constexpr Mod operator|(Mod a, Mod b) {
  return static_cast<Mod>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Mod operator&(Mod a, Mod b) {
  return static_cast<Mod>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool Has(Mod set, Mod m) { return (set & m) != Mod::None; }

struct KeyEvent {
  Key key = Key::Char;
  char32_t ch = 0;
  Mod mods = Mod::None;

  static KeyEvent Char(char32_t c, Mod mods = Mod::None) { return {Key::Char, c, mods}; }
  static KeyEvent Ctrl(char letter) {
    return {Key::Control, static_cast<char32_t>(letter), Mod::Ctrl};
  }
  static KeyEvent Of(Key key, Mod mods = Mod::None) { return {key, 0, mods}; }

  bool IsChar(char32_t c) const { return key == Key::Char && ch == c; }
  bool IsCtrl(char letter) const {
    return key == Key::Control && ch == static_cast<char32_t>(letter);
  }

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A readable name of the key: "Ctrl+Left", "Alt+b", "Ctrl+A", "Enter", "F5".
std::string KeyName(const KeyEvent& ev);

}  // namespace tarvex::term
