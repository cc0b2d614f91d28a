/*
 * Checks Screen on a 6 by 2 grid: a wide grapheme takes a cell plus a continuation, overwriting or
 * filling over half of one blanks the other half, DrawText clips at its column limit and at the
 * screen edges, Clear and Resize forget cells and cursor, and control characters show as pictures.
 */
#include "term/screen.h"

#include <gtest/gtest.h>

namespace tarvex::term {
namespace {

constexpr Style kRed{Color::Red, Color::Black, Attr::None};
constexpr Style kBlue{Color::White, Color::Blue, Attr::Bold};

class TermScreen : public ::testing::Test {
 protected:
  Screen screen_{6, 2};
};

TEST_F(TermScreen, StartsBlankWithoutCursor) {
  EXPECT_EQ(screen_.RowText(0), "      ");
  EXPECT_EQ(screen_.At(5, 1), Cell{});
  EXPECT_FALSE(screen_.cursor().has_value());
}

TEST_F(TermScreen, WideGraphemeTakesTwoCells) {
  // a at 1, 日 at 2 and 3, b at 4: four columns in all.
  EXPECT_EQ(screen_.DrawText(1, 0, "a日b", kRed, 10), 4);
  EXPECT_EQ(screen_.RowText(0), " a日b ");
  EXPECT_EQ(screen_.At(2, 0).text, "日");
  EXPECT_TRUE(screen_.At(3, 0).continuation);
  EXPECT_EQ(screen_.At(3, 0).style, kRed);
}

TEST_F(TermScreen, OverwritingHalfAWideGraphemeBlanksTheOtherHalf) {
  screen_.DrawText(0, 0, "日本", kRed, 10);
  // Column 1 is the continuation of 日, so BreakWide turns column 0 into a space.
  screen_.DrawText(1, 0, "x", kBlue, 10);  // right half of 日
  EXPECT_EQ(screen_.RowText(0), " x本  ");
  // Column 2 starts 本, so its continuation at column 3 becomes a space too.
  screen_.DrawText(2, 0, "y", kBlue, 10);  // left half of 本
  EXPECT_EQ(screen_.RowText(0), " xy   ");
  EXPECT_FALSE(screen_.At(3, 0).continuation);
}

TEST_F(TermScreen, ClipsAtColumnLimitAndScreenEdge) {
  struct Case {
    int x;
    const char* text;
    int max;
    int used;
    const char* row;
  } cases[] = {
      {0, "abcdefgh", 3, 3, "abc   "},
      {0, "日本語", 3, 2, "日    "},       // a wide grapheme does not straddle the limit
      {4, "xyz", 10, 3, "    xy"},          // cut by the screen
      {5, "日", 10, 2, "      "},           // half on screen: not drawn
      {-1, "abc", 10, 3, "bc    "},          // starts left of the screen
      {-1, "日x", 10, 3, " x    "},
      {0, "abc", 0, 0, "      "},
  };
  // Each case uses a fresh one-row screen; the returned count includes columns off screen, as z at
  // column 6 in the third case and the half-visible 日 in the fourth.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Screen s(6, 1);
    EXPECT_EQ(s.DrawText(c.x, 0, c.text, kRed, c.max), c.used);
    EXPECT_EQ(s.RowText(0), c.row);
  }
}

TEST_F(TermScreen, FillStaysOnScreenAndBreaksWideGraphemesAtItsEdges) {
  screen_.DrawText(0, 1, "日本語", kRed, 10);
  // Clipped to columns 3 to 5 and rows 0 and 1; columns 3 and 5 of row 1 are continuations, so
  // cells 2 and 4 become spaces, cell 2 keeping red.
  screen_.Fill(Rect{3, -3, 10, 10}, kBlue);
  EXPECT_EQ(screen_.RowText(1), "日    ");
  EXPECT_EQ(screen_.At(2, 1).style, kRed);
  EXPECT_EQ(screen_.At(3, 1).style, kBlue);
  EXPECT_EQ(screen_.At(5, 0).style, kBlue);
}

TEST_F(TermScreen, ClearAndResizeForgetContentAndCursor) {
  screen_.DrawText(0, 0, "abc", kRed, 10);
  screen_.SetCursor(Point{1, 1});
  screen_.Clear();
  EXPECT_EQ(screen_.RowText(0), "      ");
  EXPECT_FALSE(screen_.cursor());
  screen_.SetCursor(Point{1, 1});
  screen_.Resize(3, 4);
  EXPECT_EQ(screen_.width(), 3);
  EXPECT_EQ(screen_.height(), 4);
  EXPECT_EQ(screen_.RowText(3), "   ");
  EXPECT_FALSE(screen_.cursor());
}

TEST_F(TermScreen, ControlCharactersAreDrawnAsPictures) {
  // ESC becomes its picture; the bytes after it are ordinary text.
  screen_.DrawText(0, 0, "\x1b[2J", kRed, 10);
  EXPECT_EQ(screen_.RowText(0), "␛[2J  ");
}

}  // namespace
}  // namespace tarvex::term
