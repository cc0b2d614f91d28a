/*
 * Drives an InputField through an Application the way key input reaches it, then checks the text,
 * the byte cursor, the selection, the clipboard, the done handler calls and the cells drawn on a
 * Screen. The fixture's label is twelve columns wide, so in every drawing test the field starts at
 * column 12. The fixture also gives the field a very wide width, so the screen edge limits it
 * unless a test narrows it.
 */
#include "term/input_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/application.h"
#include "term/memory_terminal.h"

namespace tarvex::term {
namespace {

// Builders for key sequences.
std::vector<KeyEvent> Type(const std::u32string& s) {
  // One Char event per code point, so a combining mark arrives as a key of its own, as the cluster
  // cases need.
  std::vector<KeyEvent> out;
  for (char32_t c : s) out.push_back(KeyEvent::Char(c));
  return out;
}
KeyEvent K(Key key, Mod mods = Mod::None) { return KeyEvent::Of(key, mods); }
KeyEvent C(char letter) { return KeyEvent::Ctrl(letter); }
KeyEvent Alt(char32_t c) { return KeyEvent::Char(c, Mod::Alt); }
// Appends one key sequence to another so that each case reads as typing followed by keys.
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TermInputField : public ::testing::Test {
 protected:
  TermInputField() {
    field_->SetLabel("Input Path: ");
    // 4096 columns is wider than any screen used here, so drawing is cut by the screen until a
    // test calls SetFieldWidth.
    field_->SetFieldWidth(4096);
    // Records each key the field hands to its done handler, in order.
    field_->SetDoneHandler([this](Key k) { done_.push_back(k); });
    app_.SetRoot(field_, true);
  }

  // Keys go through the application rather than OnKey, which is protected.
  void Press(const std::vector<KeyEvent>& keys) {
    for (const KeyEvent& k : keys) app_.HandleKey(k);
  }
  Screen Draw(int width, int height) {
    Screen screen(width, height);
    app_.Draw(screen);
    return screen;
  }

  std::shared_ptr<InputField> field_ = std::make_shared<InputField>();
  Application app_{std::make_unique<MemoryTerminal>(80, 24)};
  std::vector<Key> done_;
};

TEST_F(TermInputField, EditingKeys) {
  using Sel = std::optional<std::pair<std::size_t, std::size_t>>;
  // The cursor and the selection are byte offsets: "日本" is six bytes, so Left after typing it
  // lands on 3. In "paste replaces the selection", Shift-Left shrinks the all-text selection to
  // [0,1), and pasting "ab" over "a" gives "abb" with the cursor at 2. In "Alt-b and Alt-f",
  // starting from 8 in "foo, bar", Alt-b gives 5, the second Alt-b gives 0, and Alt-f gives 3.
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::string text;
    std::size_t cursor;
    Sel selection = std::nullopt;
  } cases[] = {
      {"typing inserts at the cursor", Type(U"abc") + std::vector{K(Key::Left), K(Key::Left)} + Type(U"X"),
       "aXbc", 2},
      {"Right moves one character", Type(U"abc") + std::vector{K(Key::Home), K(Key::Right)}, "abc", 1},
      {"Ctrl-Left moves to word starts",
       Type(U"foo bar baz") + std::vector{K(Key::Left, Mod::Ctrl), K(Key::Left, Mod::Ctrl)} + Type(U"X"),
       "foo Xbar baz", 5},
      {"Ctrl-Right moves to word ends",
       Type(U"foo bar baz") + std::vector{K(Key::Home), K(Key::Right, Mod::Ctrl), K(Key::Right, Mod::Ctrl)},
       "foo bar baz", 7},
      {"Alt-b and Alt-f", Type(U"foo, bar") + std::vector{Alt(U'b'), Alt(U'b'), Alt(U'f')}, "foo, bar", 3},
      {"Home", Type(U"abc") + std::vector{K(Key::Home)}, "abc", 0},
      {"Ctrl-A", Type(U"abc") + std::vector{C('a')}, "abc", 0},
      {"Up", Type(U"abc") + std::vector{K(Key::Up)}, "abc", 0},
      {"PgUp", Type(U"abc") + std::vector{K(Key::PageUp)}, "abc", 0},
      {"Ctrl-B", Type(U"abc") + std::vector{C('b')}, "abc", 0},
      {"End", Type(U"abc") + std::vector{K(Key::Home), K(Key::End)}, "abc", 3},
      {"Ctrl-E", Type(U"abc") + std::vector{K(Key::Home), C('e')}, "abc", 3},
      {"PgDn", Type(U"abc") + std::vector{K(Key::Home), K(Key::PageDown)}, "abc", 3},
      {"Ctrl-F", Type(U"abc") + std::vector{K(Key::Home), C('f')}, "abc", 3},
      {"Down does nothing", Type(U"abc") + std::vector{K(Key::Left), K(Key::Down)}, "abc", 2},
      {"Backspace", Type(U"abc") + std::vector{K(Key::Backspace)}, "ab", 2},
      {"Ctrl-H", Type(U"abc") + std::vector{K(Key::Left), C('h')}, "ac", 1},
      {"Backspace at the start", Type(U"abc") + std::vector{K(Key::Home), K(Key::Backspace)}, "abc", 0},
      {"Alt-Backspace deletes a word", Type(U"foo bar") + std::vector{K(Key::Backspace, Mod::Alt)}, "foo ",
       4},
      {"Delete", Type(U"abc") + std::vector{K(Key::Home), K(Key::Delete)}, "bc", 0},
      {"Ctrl-D", Type(U"abc") + std::vector{K(Key::Left), C('d')}, "ab", 2},
      {"Delete at the end", Type(U"abc") + std::vector{K(Key::Delete)}, "abc", 3},
      {"Ctrl-K", Type(U"hello world") + std::vector{K(Key::Home), K(Key::Right, Mod::Ctrl), C('k')},
       "hello", 5},
      {"Ctrl-U", Type(U"hello world") + std::vector{K(Key::Left), C('u')}, "", 0},
      {"Ctrl-W", Type(U"foo bar  ") + std::vector{C('w')}, "foo ", 4},
      {"Shift-Left selects", Type(U"foo bar") + std::vector{K(Key::Left, Mod::Shift), K(Key::Left, Mod::Shift)},
       "foo bar", 5, Sel{{5, 7}}},
      {"typing replaces the selection",
       Type(U"foo bar") + std::vector{K(Key::Left, Mod::Ctrl | Mod::Shift)} + Type(U"X"), "foo X", 5},
      {"Shift-Home selects to the start", Type(U"abc") + std::vector{K(Key::Left), K(Key::Home, Mod::Shift)},
       "abc", 0, Sel{{0, 2}}},
      {"a plain move drops the selection",
       Type(U"abc") + std::vector{K(Key::Left, Mod::Shift), K(Key::Left)}, "abc", 1},
      {"Backspace deletes the selection",
       Type(U"abcd") + std::vector{K(Key::Left), K(Key::Left, Mod::Shift), K(Key::Left, Mod::Shift),
                                   K(Key::Backspace)},
       "ad", 1},
      {"Delete deletes the selection", Type(U"abcd") + std::vector{C('l'), K(Key::Delete)}, "", 0},
      {"Ctrl-L selects everything", Type(U"abcd") + std::vector{K(Key::Home), C('l')}, "abcd", 4,
       Sel{{0, 4}}},
      {"copy and paste", Type(U"ab") + std::vector{C('l'), C('q'), K(Key::End), C('v')}, "abab", 4},
      {"cut and paste", Type(U"ab") + std::vector{C('l'), C('x')} + Type(U"-") + std::vector{C('v'), C('v')},
       "-abab", 5},
      {"paste replaces the selection",
       Type(U"ab") + std::vector{C('l'), C('q'), K(Key::Left, Mod::Shift), C('v')}, "abb", 2},
      {"copy without a selection keeps the clipboard",
       Type(U"ab") + std::vector{C('l'), C('q'), K(Key::End), C('q'), C('v')}, "abab", 4},
      {"typing is one undo step", Type(U"abc") + std::vector{C('z')}, "", 0},
      {"redo", Type(U"abc") + std::vector{C('z'), C('y')}, "abc", 3},
      {"a move starts a new undo step", Type(U"ab") + std::vector{K(Key::Left)} + Type(U"X") + std::vector{C('z')},
       "ab", 1},
      {"each deletion is a step",
       Type(U"abc") + std::vector{K(Key::Backspace), K(Key::Backspace), C('z')}, "ab", 2},
      {"undo as far as it goes", Type(U"abc") + std::vector{K(Key::Backspace), C('z'), C('z'), C('z')}, "", 0},
      {"an edit drops what could be redone",
       Type(U"abc") + std::vector{C('z')} + Type(U"x") + std::vector{C('y')}, "x", 1},
      {"undo of a cut", Type(U"abc") + std::vector{C('l'), C('x'), C('z')}, "abc", 3},
      {"Alt with another character types nothing", Type(U"a") + std::vector{Alt(U'x')}, "a", 1},
      {"control characters are not typed", std::vector{KeyEvent::Char(0x1B), KeyEvent::Char(0x9B)}, "", 0},
      {"done keys leave the text alone",
       Type(U"ab") + std::vector{K(Key::Left), K(Key::Enter), K(Key::Escape), K(Key::Tab), K(Key::Backtab)},
       "ab", 1},
      {"a combining mark joins the character before",
       Type(U"e\u0301x") + std::vector{K(Key::Left), K(Key::Left)}, "e\u0301x", 0},
      {"Backspace removes a whole cluster", Type(U"ae\u0301") + std::vector{K(Key::Backspace)}, "a", 1},
      {"wide characters", Type(U"日本") + std::vector{K(Key::Left)}, "日本", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new field, so no text, history, clipboard or selection carries over from
    // the case before it. SetRoot replaces the fixture's field.
    auto field = std::make_shared<InputField>();
    app_.SetRoot(field, true);
    Press(c.keys);
    EXPECT_EQ(field->GetText(), c.text);
    EXPECT_EQ(field->cursor(), c.cursor);
    EXPECT_EQ(field->selection(), c.selection);
  }
}

TEST_F(TermInputField, DoneHandlerOnlyForTheFourKeys) {
  // Down, Right, Ctrl-Z and F are keys the field handles or ignores itself, so only the four done
  // keys may be recorded.
  Press(Type(U"path") + std::vector{K(Key::Enter), K(Key::Escape), K(Key::Tab), K(Key::Backtab),
                                    K(Key::Down), K(Key::Right), C('z'), K(Key::F)});
  EXPECT_EQ(done_, (std::vector<Key>{Key::Enter, Key::Escape, Key::Tab, Key::Backtab}));
}

TEST_F(TermInputField, ClipboardBelongsToTheField) {
  Press(Type(U"abc") + std::vector{C('l'), C('q')});
  EXPECT_EQ(field_->clipboard(), "abc");
  // End drops the selection, Shift-Left then selects just "c", and the cut replaces the clipboard.
  Press({K(Key::End), K(Key::Left, Mod::Shift), C('x')});
  EXPECT_EQ(field_->clipboard(), "c");
  EXPECT_EQ(field_->GetText(), "ab");
}

TEST_F(TermInputField, DrawsLabelAndField) {
  Press(Type(U"/tmp"));
  Screen screen = Draw(30, 3);
  // The 12 label columns plus "/tmp" leave 14 blank field cells, and the cursor sits right after
  // the text at 12 + 4 = 16.
  EXPECT_EQ(screen.RowText(0), "Input Path: /tmp" + std::string(14, ' '));
  for (int x = 0; x < 30; ++x) {
    Style want = x < 12 ? InputField::kLabelStyle : InputField::kFieldStyle;
    EXPECT_EQ(screen.At(x, 0).style, want) << x;
    EXPECT_EQ(screen.At(x, 1).style, InputField::kBackground) << x;
    EXPECT_EQ(screen.At(x, 2).style, InputField::kBackground) << x;
  }
  EXPECT_EQ(screen.cursor(), (Point{16, 0}));

  // "Invalid Path" is also 12 columns wide, so the field still starts at column 12.
  field_->SetLabel("Invalid Path");
  screen = Draw(30, 3);
  EXPECT_EQ(screen.RowText(0), "Invalid Path/tmp" + std::string(14, ' '));
  EXPECT_EQ(screen.At(12, 0).style, InputField::kFieldStyle);
}

TEST_F(TermInputField, FieldWidthNarrowerThanTheArea) {
  // Five columns starting at 12 cover columns 12 to 16; column 17 is background.
  field_->SetFieldWidth(5);
  Screen screen = Draw(30, 1);
  EXPECT_EQ(screen.At(16, 0).style, InputField::kFieldStyle);
  EXPECT_EQ(screen.At(17, 0).style, InputField::kBackground);
}

TEST_F(TermInputField, SelectionIsShownInItsOwnColours) {
  // Two Shift-Left moves select bytes [2,4), which are drawn at columns 14 and 15.
  Press(Type(U"abcd") + std::vector{K(Key::Left, Mod::Shift), K(Key::Left, Mod::Shift)});
  Screen screen = Draw(30, 1);
  EXPECT_EQ(screen.At(13, 0).style, InputField::kFieldStyle);
  EXPECT_EQ(screen.At(14, 0).style, InputField::kSelectionStyle);
  EXPECT_EQ(screen.At(15, 0).style, InputField::kSelectionStyle);
  EXPECT_EQ(screen.At(16, 0).style, InputField::kFieldStyle);
}

TEST_F(TermInputField, ScrollsToKeepTheCursorInView) {
  field_->SetFieldWidth(5);
  // Cursor column 8 with 5 visible columns gives a scroll of 8 - 5 + 1 = 4. The field shows "efgh"
  // followed by an empty cell for the cursor at 12 + 8 - 4 = 16.
  Press(Type(U"abcdefgh"));
  Screen screen = Draw(30, 1);
  EXPECT_EQ(field_->scroll(), 4);
  EXPECT_EQ(screen.RowText(0).substr(12, 5), "efgh ");
  EXPECT_EQ(screen.cursor(), (Point{16, 0}));

  Press({K(Key::Home)});
  screen = Draw(30, 1);
  EXPECT_EQ(screen.RowText(0).substr(12, 5), "abcde");
  EXPECT_EQ(screen.cursor(), (Point{12, 0}));

  // Alt-Right shifts the view; the cursor stays where it is in the text.
  Press({K(Key::Right, Mod::Alt), K(Key::Right, Mod::Alt)});
  // Two Alt-Right shifts move the scroll from 0 to 2, which leaves cursor column 0 to the left of
  // the view.
  screen = Draw(30, 1);
  EXPECT_EQ(screen.RowText(0).substr(12, 5), "cdefg");
  EXPECT_EQ(field_->cursor(), 0u);
  EXPECT_FALSE(screen.cursor());  // out of view
  Press({K(Key::Left, Mod::Alt)});
  screen = Draw(30, 1);
  EXPECT_EQ(screen.RowText(0).substr(12, 5), "bcdef");
  // The next move brings the cursor back into view.
  Press({K(Key::Right)});
  // Right puts the cursor at column 1, which is already inside [1, 6). The view stays at scroll 1,
  // and the cursor is drawn at 12 + 1 - 1 = 12.
  screen = Draw(30, 1);
  EXPECT_EQ(screen.RowText(0).substr(12, 5), "bcdef");
  EXPECT_EQ(screen.cursor(), (Point{12, 0}));
}

TEST_F(TermInputField, WideFieldIsCutAtTheScreenEdge) {
  Press(Type(std::u32string(40, U'x')));
  Screen screen = Draw(30, 1);
  // The cursor is kept on screen: the view is as wide as what shows.
  EXPECT_EQ(screen.cursor(), (Point{29, 0}));
  // 40 columns of text with 30 - 12 = 18 visible give a scroll of 40 - 18 + 1 = 23. So 17 x's
  // show, and the cursor takes the last cell, 29.
  EXPECT_EQ(screen.RowText(0), "Input Path: " + std::string(17, 'x') + " ");
}

TEST_F(TermInputField, NoCursorWithoutFocus) {
  // Drawn directly and never made the application's root, so the field has no focus. With no
  // label, it starts at column 0.
  InputField other;
  other.SetFieldWidth(10);
  other.SetRect(Rect{0, 0, 20, 1});
  Screen screen(20, 1);
  other.Draw(screen);
  EXPECT_FALSE(screen.cursor());
}

TEST_F(TermInputField, TypedTextIsDrawnSafely) {
  // The text holds an ESC byte, and the row must show it as the printable ␛ symbol after the
  // label.
  field_->SetText("a\x1b[2Jb");
  Screen screen = Draw(30, 1);
  EXPECT_TRUE(screen.RowText(0).substr(12).starts_with("a␛[2Jb "));
}

}  // namespace
}  // namespace tarvex::term
