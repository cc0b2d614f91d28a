/*
 * Tests List through its public calls: key movement for owned and sourced items, scrolling,
 * clearing, drawing with the selection and cut-off wide text, key capture, and that a source is
 * asked only for the rows shown. The fixture's Fill adds "itemN\n" items into a 10-column list,
 * and its Draw renders onto a screen two columns wider, so cells outside the list can be checked
 * to keep the default style.
 */
#include "term/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::term {
namespace {

class TermList : public ::testing::Test {
 protected:
  void Fill(int count, int height) {
    for (int i = 0; i < count; ++i) list_.AddItem("item" + std::to_string(i) + "\n");
    list_.SetRect(Rect{0, 0, 10, height});
  }
  Screen Draw() {
    // Two columns wider than the list, so drawing past its right edge would show.
    Screen screen(12, list_.rect().height);
    list_.Draw(screen);
    return screen;
  }

  List list_;
};

TEST_F(TermList, KeysMoveTheSelection) {
  const KeyEvent down = KeyEvent::Of(Key::Down), up = KeyEvent::Of(Key::Up);
  const KeyEvent tab = KeyEvent::Of(Key::Tab), backtab = KeyEvent::Of(Key::Backtab);
  const KeyEvent home = KeyEvent::Of(Key::Home), end = KeyEvent::Of(Key::End);
  const KeyEvent pgdn = KeyEvent::Of(Key::PageDown), pgup = KeyEvent::Of(Key::PageUp);
  struct Case {
    const char* name;
    int start;
    std::vector<KeyEvent> keys;
    int selected;
  } cases[] = {
      // 20 items, 4 rows high.
      {"down", 0, {down, down}, 2},
      {"tab is down", 3, {tab}, 4},
      {"down wraps to the first", 19, {down}, 0},
      {"up", 5, {up}, 4},
      {"backtab is up", 5, {backtab}, 4},
      {"up wraps to the last", 0, {up}, 19},
      {"backtab wraps too", 0, {backtab}, 19},
      {"home", 12, {home}, 0},
      {"end", 3, {end}, 19},
      {"page down by the height", 2, {pgdn}, 6},
      {"page down stops at the last", 17, {pgdn}, 19},
      {"page up by the height", 9, {pgup}, 5},
      {"page up stops at the first", 2, {pgup}, 0},
      {"other keys do nothing", 7,
       {KeyEvent::Char(U'f'), KeyEvent::Of(Key::Enter), KeyEvent::Char(U' '),
        KeyEvent::Of(Key::Escape), KeyEvent::Of(Key::Delete), KeyEvent::Ctrl('a'),
        KeyEvent{Key::F, 1}},
       7},
  };
  // Items added one by one, or given by a source: the keys work alike.
  for (bool sourced : {false, true}) {
    // Each case builds a new list, so no case inherits the selection of the one before.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sourced ? " (sourced)" : ""));
      List list;
      if (sourced) {
        list.SetItems(20, [](int) { return std::string("x"); });
      } else {
        for (int i = 0; i < 20; ++i) list.AddItem("x");
      }
      list.SetRect(Rect{0, 0, 10, 4});
      // Setting the start clamps and scrolls the way a key would, so the case begins from a
      // consistent view.
      list.SetCurrentItem(c.start);
      for (const KeyEvent& k : c.keys) list.HandleKey(k);
      EXPECT_EQ(list.GetCurrentItem(), c.selected);
    }
  }
}

// With no items every key returns at once, so the selection and offset stay 0.
TEST_F(TermList, KeysOnAnEmptyListDoNothing) {
  list_.SetRect(Rect{0, 0, 10, 4});
  for (Key k : {Key::Down, Key::Up, Key::End, Key::PageDown}) list_.HandleKey(KeyEvent::Of(k));
  EXPECT_EQ(list_.GetCurrentItem(), 0);
  EXPECT_EQ(list_.GetOffset(), 0);
}

// At height 4, Down to 4 gives offset 4 - 4 + 1 = 1; Up from 0 wraps to 19 with offset 16; PageUp
// from 19 to 15 goes above offset 16, so 15 becomes the top row.
TEST_F(TermList, ScrollsByTheLeastAmount) {
  Fill(20, 4);
  struct Step {
    Key key;
    int selected;
    int offset;
  } steps[] = {
      {Key::Down, 1, 0}, {Key::Down, 2, 0}, {Key::Down, 3, 0},
      {Key::Down, 4, 1},  // one below the view: it becomes the last row shown
      {Key::Up, 3, 1},   {Key::Up, 2, 1},   {Key::Up, 1, 1},
      {Key::Up, 0, 0},  // one above: it becomes the top row
      {Key::Up, 19, 16}, {Key::Down, 0, 0},
      {Key::PageDown, 4, 1}, {Key::End, 19, 16}, {Key::PageUp, 15, 15},
  };
  for (const Step& s : steps) {
    list_.HandleKey(KeyEvent::Of(s.key));
    EXPECT_EQ(list_.GetCurrentItem(), s.selected);
    EXPECT_EQ(list_.GetOffset(), s.offset);
  }
}

// After Clear, new items draw from item0, so the old offset of 16 is gone.
TEST_F(TermList, ClearResetsSelectionAndView) {
  Fill(20, 4);
  list_.HandleKey(KeyEvent::Of(Key::End));
  list_.Clear();
  EXPECT_EQ(list_.ItemCount(), 0);
  EXPECT_EQ(list_.GetCurrentItem(), 0);
  EXPECT_EQ(list_.GetOffset(), 0);
  Fill(3, 4);
  Screen screen = Draw();
  EXPECT_EQ(screen.RowText(0), "item0       ");
}

// 20 items, 3 rows: selecting 4 scrolls to offset 4 - 3 + 1 = 2, so rows show items 2 to 4.
TEST_F(TermList, DrawsTheVisibleItemsWithTheSelectionHighlighted) {
  Fill(20, 3);
  list_.SetCurrentItem(4);  // scrolls so that item 4 is the last row
  Screen screen = Draw();
  EXPECT_EQ(screen.RowText(0), "item2       ");
  EXPECT_EQ(screen.RowText(1), "item3       ");
  EXPECT_EQ(screen.RowText(2), "item4       ");  // the line feed takes no cell
  for (int x = 0; x < 10; ++x) {
    // Black on white on the cells of the text only; the rest stays black.
    EXPECT_EQ(screen.At(x, 2).style, x < 5 ? List::kSelectedStyle : List::kItemStyle) << x;
    EXPECT_EQ(screen.At(x, 1).style, List::kItemStyle) << x;
  }
  EXPECT_EQ(screen.At(10, 2).style, Style{});  // outside the list
}

// The list starts at column 1 with 9 columns: the folder icon takes 2 and " a very" 7. "日本語日"
// takes 8, and the next 日 needs 2 columns where 1 is left, so it is dropped rather than split.
TEST_F(TermList, LongItemsAreCutAtTheListWidth) {
  list_.AddItem("📁 a very long name that does not fit");
  list_.AddItem("日本語日本語");
  list_.SetRect(Rect{1, 0, 9, 2});
  Screen screen(12, 2);
  list_.Draw(screen);
  EXPECT_EQ(screen.RowText(0), " 📁 a very  ");
  EXPECT_EQ(screen.At(9, 0).style, List::kSelectedStyle);
  EXPECT_EQ(screen.At(10, 0).style, Style{});
  EXPECT_EQ(screen.RowText(1), " 日本語日   ");  // no half of a wide character
}

// Down moves to 1, Right is swallowed by the capture, 'j' becomes Down and moves to 2; the capture
// sees all three keys.
TEST_F(TermList, CaptureConsumesOrHandsOn) {
  Fill(5, 5);
  std::vector<KeyEvent> seen;
  list_.SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    seen.push_back(ev);
    if (ev.key == Key::Right) return std::nullopt;
    if (ev.IsChar('j')) return KeyEvent::Of(Key::Down);  // a capture may also translate
    return ev;
  });
  list_.HandleKey(KeyEvent::Of(Key::Down));
  list_.HandleKey(KeyEvent::Of(Key::Right));
  list_.HandleKey(KeyEvent::Char(U'j'));
  EXPECT_EQ(list_.GetCurrentItem(), 2);
  EXPECT_EQ(seen.size(), 3u);
}

// A source is asked only for the texts of the rows shown, and the screen is
// the one the same items added one by one give.
TEST_F(TermList, SourcedItemsAreMadeOnlyForTheRowsShown) {
  // Owned items and a source making the same texts must draw the same screen after every key.
  Fill(1000, 5);
  List sourced;
  std::vector<int> asked;
  sourced.SetItems(1000, [&](int i) {
    asked.push_back(i);
    return "item" + std::to_string(i) + "\n";
  });
  sourced.SetRect(list_.rect());
  for (Key k : {Key::Down, Key::PageDown, Key::End, Key::Up, Key::Home, Key::Up}) {
    SCOPED_TRACE(KeyName(KeyEvent::Of(k)));
    list_.HandleKey(KeyEvent::Of(k));
    sourced.HandleKey(KeyEvent::Of(k));
    // Cleared after the keys so only the draw's requests are checked.
    asked.clear();
    Screen want = Draw();
    Screen got(12, 5);
    sourced.Draw(got);
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(got.RowText(y), want.RowText(y)) << y;
      EXPECT_EQ(got.At(0, y).style, want.At(0, y).style) << y;
    }
    EXPECT_EQ(sourced.GetCurrentItem(), list_.GetCurrentItem());
    // Each index the draw asked for must lie among the 5 rows shown.
    for (int i : asked) {
      EXPECT_GE(i, sourced.GetOffset());
      EXPECT_LT(i, sourced.GetOffset() + 5);
    }
  }
  // ItemText asks the source directly, whether or not the row is shown.
  EXPECT_EQ(sourced.ItemText(7), "item7\n");
  // New items start again at the top; AddItem after a source starts afresh.
  sourced.SetItems(3, [](int i) { return "new" + std::to_string(i); });
  EXPECT_EQ(sourced.GetCurrentItem(), 0);
  EXPECT_EQ(sourced.GetOffset(), 0);
  EXPECT_EQ(sourced.ItemCount(), 3);
  // AddItem after a source starts a new list of one item.
  sourced.AddItem("one");
  EXPECT_EQ(sourced.ItemCount(), 1);
  EXPECT_EQ(sourced.ItemText(0), "one");
}

// Up from 0 wraps to 99999, and the view scrolls to 99999 - 30 + 1 = 99970.
TEST_F(TermList, HundredThousandItemsDrawOnlyWhatShows) {
  Fill(100000, 30);
  list_.HandleKey(KeyEvent::Of(Key::Up));
  Screen screen = Draw();
  EXPECT_EQ(list_.GetOffset(), 100000 - 30);
  EXPECT_EQ(screen.RowText(29), "item99999   ");
  EXPECT_EQ(screen.RowText(0), "item99970   ");
}

}  // namespace
}  // namespace tarvex::term
