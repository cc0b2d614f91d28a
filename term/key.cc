/*
 * Builds a readable name for a KeyEvent. Prefixes for Ctrl, Alt and Shift come first, in that
 * fixed order, then the key's own part. KeyName forms that part itself for characters, control
 * letters and function keys, and takes it from BaseName for every other key.
 */
#include "term/key.h"

#include "utils/utf8.h"

namespace tarvex::term {
namespace {

const char* BaseName(Key key) {
  switch (key) {
    // Empty because KeyName never passes these two kinds to BaseName.
    case Key::Char: return "";
    case Key::Control: return "";
    case Key::Enter: return "Enter";
    case Key::Tab: return "Tab";
    case Key::Backtab: return "Backtab";
    case Key::Escape: return "Esc";
    case Key::Backspace: return "Backspace";
    case Key::Delete: return "Delete";
    case Key::Insert: return "Insert";
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "PgUp";
    case Key::PageDown: return "PgDn";
    case Key::F: return "F";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace

std::string KeyName(const KeyEvent& ev) {
  std::string out;
  if (Has(ev.mods, Mod::Ctrl)) out += "Ctrl+";
  if (Has(ev.mods, Mod::Alt)) out += "Alt+";
  if (Has(ev.mods, Mod::Shift)) out += "Shift+";
  switch (ev.key) {
    case Key::Char:
      out += ev.ch == ' ' ? std::string("Space") : utf8::Encode(ev.ch);
      break;
    case Key::Control:
      // KeyEvent::Ctrl already sets Mod::Ctrl, so the prefix is added here only when it is missing
      // and is never doubled. Letters are upper-cased, so 'a' becomes "Ctrl+A".
      if (!Has(ev.mods, Mod::Ctrl)) out += "Ctrl+";
      out += static_cast<char>(ev.ch >= 'a' && ev.ch <= 'z' ? ev.ch - 'a' + 'A' : ev.ch);
      break;
    case Key::F:
      out += "F" + std::to_string(static_cast<unsigned>(ev.ch));
      break;
    default:
      out += BaseName(ev.key);
  }
  return out;
}

}  // namespace tarvex::term
