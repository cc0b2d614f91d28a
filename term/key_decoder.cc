/*
 * Turns raw curses input into KeyEvents. Key codes are looked up in a table that the constructor
 * fills with the standard curses keys and F1 to F12. Plain characters go through the fixed rules
 * in DecodeOne, and Decode reads ESC followed by another input as that input with Alt. The free
 * functions list the terminfo names and escape sequences for keys reported with an xterm modifier
 * digit, and ModsFromParameter turns that digit into Mod bits.
 */
#include "term/key_decoder.h"

#include <curses.h>

namespace tarvex::term {
namespace {

struct ModifiedBase {
  const char* name;
  Key key;
};

// The keys that terminals report with modifiers, by terminfo name stem.
constexpr ModifiedBase kModifiedBases[] = {
    {"kUP", Key::Up},     {"kDN", Key::Down},     {"kLFT", Key::Left},  {"kRIT", Key::Right},
    {"kHOM", Key::Home},  {"kEND", Key::End},     {"kPRV", Key::PageUp}, {"kNXT", Key::PageDown},
    {"kDC", Key::Delete}, {"kIC", Key::Insert},
};

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4).
Mod ModsFromParameter(int p) {
  // For example, 5 gives Ctrl, 6 gives Shift and Ctrl, 8 gives all three, and 1 gives none.
  int bits = p - 1;
  Mod m = Mod::None;
  if (bits & 1) m = m | Mod::Shift;
  if (bits & 2) m = m | Mod::Alt;
  if (bits & 4) m = m | Mod::Ctrl;
  return m;
}

}  // namespace

KeyDecoder::KeyDecoder() {
  const std::pair<int, KeyEvent> standard[] = {
      {KEY_UP, KeyEvent::Of(Key::Up)},
      {KEY_DOWN, KeyEvent::Of(Key::Down)},
      {KEY_LEFT, KeyEvent::Of(Key::Left)},
      {KEY_RIGHT, KeyEvent::Of(Key::Right)},
      {KEY_HOME, KeyEvent::Of(Key::Home)},
      {KEY_END, KeyEvent::Of(Key::End)},
      {KEY_A1, KeyEvent::Of(Key::Home)},  // keypad corners
      {KEY_C1, KeyEvent::Of(Key::End)},
      {KEY_A3, KeyEvent::Of(Key::PageUp)},
      {KEY_C3, KeyEvent::Of(Key::PageDown)},
      {KEY_FIND, KeyEvent::Of(Key::Home)},  // vt220 "Find" and "Select" keys
      {KEY_SELECT, KeyEvent::Of(Key::End)},  // sit where Home and End are
      {KEY_PPAGE, KeyEvent::Of(Key::PageUp)},
      {KEY_NPAGE, KeyEvent::Of(Key::PageDown)},
      {KEY_DC, KeyEvent::Of(Key::Delete)},
      {KEY_IC, KeyEvent::Of(Key::Insert)},
      {KEY_BACKSPACE, KeyEvent::Of(Key::Backspace)},
      {KEY_ENTER, KeyEvent::Of(Key::Enter)},
      {KEY_BTAB, KeyEvent::Of(Key::Backtab)},
      {KEY_SLEFT, KeyEvent::Of(Key::Left, Mod::Shift)},
      {KEY_SRIGHT, KeyEvent::Of(Key::Right, Mod::Shift)},
      {KEY_SR, KeyEvent::Of(Key::Up, Mod::Shift)},
      {KEY_SF, KeyEvent::Of(Key::Down, Mod::Shift)},
      {KEY_SHOME, KeyEvent::Of(Key::Home, Mod::Shift)},
      {KEY_SEND, KeyEvent::Of(Key::End, Mod::Shift)},
      {KEY_SPREVIOUS, KeyEvent::Of(Key::PageUp, Mod::Shift)},
      {KEY_SNEXT, KeyEvent::Of(Key::PageDown, Mod::Shift)},
      {KEY_SDC, KeyEvent::Of(Key::Delete, Mod::Shift)},
      {KEY_SIC, KeyEvent::Of(Key::Insert, Mod::Shift)},
  };
  // Bind overwrites, so a later pair for the same code replaces an earlier one.
  for (const auto& [code, ev] : standard) Bind(code, ev);
  // Function keys carry their number in ch, so KEY_F(5) becomes Key::F with ch 5.
  for (int n = 1; n <= 12; ++n) Bind(KEY_F(n), KeyEvent{Key::F, static_cast<char32_t>(n)});
}

void KeyDecoder::Bind(int code, KeyEvent ev) { codes_[code] = ev; }

std::optional<KeyEvent> KeyDecoder::DecodeOne(RawInput in) const {
  if (in.is_code) {
    auto it = codes_.find(static_cast<int>(in.value));
    // A code without a binding yields no event.
    if (it == codes_.end()) return std::nullopt;
    return it->second;
  }
  char32_t c = in.value;
  switch (c) {
    case '\r':
    case '\n': return KeyEvent::Of(Key::Enter);
    case '\t': return KeyEvent::Of(Key::Tab);
    case 0x1B: return KeyEvent::Of(Key::Escape);
    // Both 0x08 and 0x7F are Backspace, so Ctrl-H never arrives from here as a Control event.
    case 0x08:
    case 0x7F: return KeyEvent::Of(Key::Backspace);
    case 0x00: return KeyEvent::Ctrl('@');
    default: break;
  }
  // The remaining C0 bytes map to Control letters: 0x01 gives 'a' and 0x17 gives 'w'. Bytes 0x1C
  // to 0x1F fall through to the punctuation line.
  if (c < 0x20) {
    if (c <= 0x1A) return KeyEvent::Ctrl(static_cast<char>('a' + c - 1));
    return KeyEvent::Ctrl(static_cast<char>('@' + c));  // '\\', ']', '^', '_'
  }
  // C1 controls, surrogates and values past the Unicode range produce no event.
  if ((c >= 0x80 && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
  return KeyEvent::Char(c);
}

std::optional<KeyEvent> KeyDecoder::Decode(
    RawInput in, const std::function<std::optional<RawInput>()>& waiting) const {
  // An ESC with input already waiting is read as Alt on that input, so ESC then 'b' decodes to
  // Alt-b. If the next input does not decode, both are dropped; with nothing waiting, ESC alone is
  // Escape.
  if (!in.is_code && in.value == 0x1B) {
    if (std::optional<RawInput> next = waiting()) {
      std::optional<KeyEvent> ev = DecodeOne(*next);
      if (ev) ev->mods = ev->mods | Mod::Alt;
      return ev;
    }
  }
  return DecodeOne(in);
}

std::optional<KeyEvent> ParseExtendedKeyName(std::string_view name) {
  for (const ModifiedBase& base : kModifiedBases) {
    std::string_view stem = base.name;
    // The first stem that prefixes the name decides. What follows must be a single digit from 2 to
    // 8, so "kLFT5" is Ctrl-Left, while "kLFT9" and "kLFT55" give nothing.
    if (name.substr(0, stem.size()) != stem) continue;
    std::string_view rest = name.substr(stem.size());
    if (rest.empty()) {
      // "kUP" and "kDN" alone are the shifted keys.
      if (base.key == Key::Up || base.key == Key::Down) return KeyEvent::Of(base.key, Mod::Shift);
      return std::nullopt;
    }
    if (rest.size() != 1 || rest[0] < '2' || rest[0] > '8') return std::nullopt;
    return KeyEvent::Of(base.key, ModsFromParameter(rest[0] - '0'));
  }
  return std::nullopt;
}

std::vector<std::string> ExtendedKeyNames() {
  // The two bare names plus seven digits for each of the ten stems make 72 names in all.
  std::vector<std::string> names = {"kUP", "kDN"};
  for (const ModifiedBase& base : kModifiedBases) {
    for (char p = '2'; p <= '8'; ++p) names.push_back(std::string(base.name) + p);
  }
  return names;
}

std::vector<std::pair<std::string, KeyEvent>> ExtraKeySequences() {
  // The 21 unmodified sequences come first, including both the ESC [ and ESC O forms of the same
  // keys.
  std::vector<std::pair<std::string, KeyEvent>> seqs = {
      {"\x1b[1~", KeyEvent::Of(Key::Home)}, {"\x1b[4~", KeyEvent::Of(Key::End)},
      {"\x1b[7~", KeyEvent::Of(Key::Home)}, {"\x1b[8~", KeyEvent::Of(Key::End)},
      {"\x1b[H", KeyEvent::Of(Key::Home)},  {"\x1b[F", KeyEvent::Of(Key::End)},
      {"\x1bOH", KeyEvent::Of(Key::Home)},  {"\x1bOF", KeyEvent::Of(Key::End)},
      {"\x1b[A", KeyEvent::Of(Key::Up)},    {"\x1b[B", KeyEvent::Of(Key::Down)},
      {"\x1b[C", KeyEvent::Of(Key::Right)}, {"\x1b[D", KeyEvent::Of(Key::Left)},
      {"\x1bOA", KeyEvent::Of(Key::Up)},    {"\x1bOB", KeyEvent::Of(Key::Down)},
      {"\x1bOC", KeyEvent::Of(Key::Right)}, {"\x1bOD", KeyEvent::Of(Key::Left)},
      {"\x1b[2~", KeyEvent::Of(Key::Insert)}, {"\x1b[3~", KeyEvent::Of(Key::Delete)},
      {"\x1b[5~", KeyEvent::Of(Key::PageUp)}, {"\x1b[6~", KeyEvent::Of(Key::PageDown)},
      {"\x1b[Z", KeyEvent::Of(Key::Backtab)},
  };
  const std::pair<char, Key> letters[] = {{'A', Key::Up},    {'B', Key::Down}, {'C', Key::Right},
                                          {'D', Key::Left},  {'H', Key::Home}, {'F', Key::End}};
  const std::pair<int, Key> tildes[] = {
      {2, Key::Insert}, {3, Key::Delete}, {5, Key::PageUp}, {6, Key::PageDown}};
  // For each modifier digit p, six letter keys as ESC [1;p letter and four tilde keys as ESC [n;p~
  // add 70 sequences. For example, ESC [1;5D is Ctrl-Left and ESC [3;2~ is Shift-Delete.
  for (int p = 2; p <= 8; ++p) {
    std::string m = std::to_string(p);
    for (const auto& [letter, key] : letters) {
      seqs.emplace_back("\x1b[1;" + m + letter, KeyEvent::Of(key, ModsFromParameter(p)));
    }
    for (const auto& [n, key] : tildes) {
      seqs.emplace_back("\x1b[" + std::to_string(n) + ";" + m + "~",
                        KeyEvent::Of(key, ModsFromParameter(p)));
    }
  }
  return seqs;
}

}  // namespace tarvex::term
