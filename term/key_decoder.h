// Turns what ncurses reads from the terminal into key events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "term/key.h"

namespace tarvex::term {

// One result of ncurses' wget_wch: a key code (is_code) or a character.
struct RawInput {
  bool is_code = false;
  std::uint32_t value = 0;
};

class KeyDecoder {
 public:
  // Knows ncurses' standard key codes.
  KeyDecoder();

  // Makes `code` (a key code ncurses returns) mean `ev`.
  void Bind(int code, KeyEvent ev);
  bool IsBound(int code) const { return codes_.count(code) != 0; }

  // Decodes `in`. An ESC with further input already waiting is Alt held
  // with the key that follows, so `waiting` is asked for that input right
  // after an ESC only (it returns nothing when none is waiting). Inputs that
  // mean no key (unknown codes, C1 characters) give nothing.
  std::optional<KeyEvent> Decode(RawInput in,
                                 const std::function<std::optional<RawInput>()>& waiting) const;

 private:
  std::optional<KeyEvent> DecodeOne(RawInput in) const;

  std::unordered_map<int, KeyEvent> codes_;
};

// The key and modifiers that an extended terminfo key name stands for, as
// xterm and tmux describe modified keys: "kLFT5" is Ctrl+Left, "kHOM3"
// Alt+Home, "kRIT6" Ctrl+Shift+Right.
std::optional<KeyEvent> ParseExtendedKeyName(std::string_view name);

// Every extended key name worth looking up in the terminfo entry.
std::vector<std::string> ExtendedKeyNames();

// Sequences that xterm, tmux and screen send for Home, End and modified
// keys, which a terminfo entry may not list (tmux sends "\e[1~" for Home
// even where the entry says "\eOH"), with the key each one means.
std::vector<std::pair<std::string, KeyEvent>> ExtraKeySequences();

}  // namespace tarvex::term
