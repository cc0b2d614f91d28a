/*
 * Tests the key decoder by feeding it one raw input at a time, with a deque holding the input
 * already waiting behind it, and checks characters, ncurses key codes, the ESC-as-Alt rule, bound
 * codes, extended terminfo key names, the extra escape sequences and key names. The fixture's
 * Decode fills waiting_ and hands the decoder a callback that pops from it, so a test can look at
 * waiting_ afterwards to see how much input the decoder read.
 */
#include "term/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace tarvex::term {
namespace {

class TermKeyDecoder : public ::testing::Test {
 protected:
  // Decodes `first` with `rest` as the input already waiting behind it.
  std::optional<KeyEvent> Decode(RawInput first, std::deque<RawInput> rest = {}) {
    // The queue is replaced on each call, so nothing left from an earlier Decode reaches the next
    // one.
    waiting_ = std::move(rest);
    // The callback returns nullopt once the queue is empty, which the decoder takes as no further
    // input waiting.
    return decoder_.Decode(first, [this]() -> std::optional<RawInput> {
      if (waiting_.empty()) return std::nullopt;
      RawInput r = waiting_.front();
      waiting_.pop_front();
      return r;
    });
  }
  static RawInput Ch(char32_t c) { return RawInput{false, c}; }
  // ncurses key codes are ints; RawInput carries them in its unsigned value field.
  static RawInput Code(int c) { return RawInput{true, static_cast<std::uint32_t>(c)}; }

  KeyDecoder decoder_;
  std::deque<RawInput> waiting_;
};

// CR and LF both give Enter, 0x7F and 0x08 Backspace, 0x1B Escape; the other C0 codes give Ctrl
// with the character 0x40 above them, letters in lower case: 0x01 is Ctrl('a'), 0x1C Ctrl('\\'),
// 0x00 Ctrl('@').
TEST_F(TermKeyDecoder, Characters) {
  struct Case {
    char32_t in;
    KeyEvent out;
  } cases[] = {
      {U'a', KeyEvent::Char(U'a')},
      {U'Q', KeyEvent::Char(U'Q')},
      {U' ', KeyEvent::Char(U' ')},
      {U'é', KeyEvent::Char(U'é')},
      {U'\r', KeyEvent::Of(Key::Enter)},
      {U'\n', KeyEvent::Of(Key::Enter)},
      {U'\t', KeyEvent::Of(Key::Tab)},
      {0x1B, KeyEvent::Of(Key::Escape)},
      {0x7F, KeyEvent::Of(Key::Backspace)},
      {0x08, KeyEvent::Of(Key::Backspace)},  // Ctrl-H
      {0x01, KeyEvent::Ctrl('a')},
      {0x03, KeyEvent::Ctrl('c')},
      {0x11, KeyEvent::Ctrl('q')},
      {0x1A, KeyEvent::Ctrl('z')},
      {0x00, KeyEvent::Ctrl('@')},
      {0x1C, KeyEvent::Ctrl('\\')},
      {0x1F, KeyEvent::Ctrl('_')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(Ch(c.in)), c.out) << "U+" << std::hex << static_cast<unsigned>(c.in);
  }
  // 0x9B is a C1 control, which means no key.
  EXPECT_EQ(Decode(Ch(0x9B)), std::nullopt);  // C1 is no key
}

// Some codes mean a key other than their name (KEY_FIND is Home, KEY_SELECT End); shifted codes
// carry Mod::Shift, and KEY_F(n) gives Key::F with n.
TEST_F(TermKeyDecoder, StandardKeyCodes) {
  struct Case {
    int code;
    KeyEvent out;
  } cases[] = {
      {KEY_UP, KeyEvent::Of(Key::Up)},
      {KEY_HOME, KeyEvent::Of(Key::Home)},
      {KEY_FIND, KeyEvent::Of(Key::Home)},
      {KEY_SELECT, KeyEvent::Of(Key::End)},
      {KEY_NPAGE, KeyEvent::Of(Key::PageDown)},
      {KEY_BTAB, KeyEvent::Of(Key::Backtab)},
      {KEY_BACKSPACE, KeyEvent::Of(Key::Backspace)},
      {KEY_SLEFT, KeyEvent::Of(Key::Left, Mod::Shift)},
      {KEY_SEND, KeyEvent::Of(Key::End, Mod::Shift)},
      {KEY_F(5), KeyEvent{Key::F, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(Code(c.code)), c.out) << c.code;
  // A code nothing is bound to gives no key.
  EXPECT_EQ(Decode(Code(0x2FFF)), std::nullopt);
}

TEST_F(TermKeyDecoder, EscapeBeforeWaitingInputMeansAlt) {
  EXPECT_EQ(Decode(Ch(0x1B), {Ch(U'b')}), KeyEvent::Char(U'b', Mod::Alt));
  EXPECT_EQ(Decode(Ch(0x1B), {Ch(0x7F)}), KeyEvent::Of(Key::Backspace, Mod::Alt));
  EXPECT_EQ(Decode(Ch(0x1B), {Code(KEY_LEFT)}), KeyEvent::Of(Key::Left, Mod::Alt));
  // Nothing waiting: the callback answers nullopt and the ESC stands alone.
  EXPECT_EQ(Decode(Ch(0x1B)), KeyEvent::Of(Key::Escape));
  // Only an ESC looks at what follows.
  EXPECT_EQ(Decode(Ch(U'x'), {Ch(U'y')}), KeyEvent::Char(U'x'));
  // The 'y' is still queued, so the callback was never called for a non-ESC input.
  EXPECT_EQ(waiting_.size(), 1u);
}

TEST_F(TermKeyDecoder, BoundCodesOverrideAndExtend) {
  decoder_.Bind(0x3001, KeyEvent::Of(Key::Left, Mod::Ctrl));
  EXPECT_TRUE(decoder_.IsBound(0x3001));
  EXPECT_EQ(Decode(Code(0x3001)), KeyEvent::Of(Key::Left, Mod::Ctrl));
}

// The digit after the name is one plus a bit set (Shift 1, Alt 2, Ctrl 4): "kDC8" is 8 - 1 = 7,
// all three. A name with no digit ("kUP") means Shift, except "kLFT"; digits 1 and 9, two digits
// and unknown names give nothing.
TEST(TermExtendedKeyNames, Parse) {
  struct Case {
    const char* name;
    std::optional<KeyEvent> out;
  } cases[] = {
      {"kLFT3", KeyEvent::Of(Key::Left, Mod::Alt)},
      {"kLFT5", KeyEvent::Of(Key::Left, Mod::Ctrl)},
      {"kLFT6", KeyEvent::Of(Key::Left, Mod::Ctrl | Mod::Shift)},
      {"kRIT3", KeyEvent::Of(Key::Right, Mod::Alt)},
      {"kRIT5", KeyEvent::Of(Key::Right, Mod::Ctrl)},
      {"kHOM5", KeyEvent::Of(Key::Home, Mod::Ctrl)},
      {"kEND5", KeyEvent::Of(Key::End, Mod::Ctrl)},
      {"kHOM2", KeyEvent::Of(Key::Home, Mod::Shift)},
      {"kDC8", KeyEvent::Of(Key::Delete, Mod::Ctrl | Mod::Alt | Mod::Shift)},
      {"kNXT4", KeyEvent::Of(Key::PageDown, Mod::Shift | Mod::Alt)},
      {"kUP", KeyEvent::Of(Key::Up, Mod::Shift)},
      {"kLFT", std::nullopt},
      {"kLFT9", std::nullopt},
      {"kLFT1", std::nullopt},
      {"kxIN", std::nullopt},
      {"kLFT55", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseExtendedKeyName(c.name), c.out) << c.name;
  // Every name ExtendedKeyNames offers must parse, so the two functions stay in step.
  for (const std::string& name : ExtendedKeyNames()) {
    EXPECT_TRUE(ParseExtendedKeyName(name).has_value()) << name;
  }
}

TEST(TermExtraKeySequences, CoverHomeEndAsTmuxAndXtermSendThem) {
  std::vector<std::pair<std::string, KeyEvent>> seqs = ExtraKeySequences();
  auto meaning = [&](const std::string& seq) -> std::optional<KeyEvent> {
    // The first pair with the sequence counts.
    auto it = std::find_if(seqs.begin(), seqs.end(), [&](const auto& p) { return p.first == seq; });
    if (it == seqs.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(meaning("\x1b[1~"), KeyEvent::Of(Key::Home));  // tmux, screen
  EXPECT_EQ(meaning("\x1b[4~"), KeyEvent::Of(Key::End));
  EXPECT_EQ(meaning("\x1bOH"), KeyEvent::Of(Key::Home));   // xterm, keypad mode
  EXPECT_EQ(meaning("\x1b[F"), KeyEvent::Of(Key::End));    // xterm, cursor mode
  // "\x1b[1;5D" carries the same modifier number as the names: 5 is Ctrl, 3 Alt, 2 Shift.
  EXPECT_EQ(meaning("\x1b[1;5D"), KeyEvent::Of(Key::Left, Mod::Ctrl));
  EXPECT_EQ(meaning("\x1b[1;3C"), KeyEvent::Of(Key::Right, Mod::Alt));
  EXPECT_EQ(meaning("\x1b[1;2H"), KeyEvent::Of(Key::Home, Mod::Shift));
  EXPECT_EQ(meaning("\x1b[5;5~"), KeyEvent::Of(Key::PageUp, Mod::Ctrl));
}

// Modifiers come first, joined by "+"; a Ctrl letter is shown in upper case and a space as
// "Space".
TEST(TermKeyName, Names) {
  EXPECT_EQ(KeyName(KeyEvent::Of(Key::Left, Mod::Ctrl)), "Ctrl+Left");
  EXPECT_EQ(KeyName(KeyEvent::Char(U'b', Mod::Alt)), "Alt+b");
  EXPECT_EQ(KeyName(KeyEvent::Ctrl('a')), "Ctrl+A");
  EXPECT_EQ(KeyName(KeyEvent::Char(U' ')), "Space");
  EXPECT_EQ(KeyName(KeyEvent{Key::F, 5}), "F5");
  EXPECT_EQ(KeyName(KeyEvent::Of(Key::Backtab)), "Backtab");
}

}  // namespace
}  // namespace tarvex::term
