/*
 * Checks Frame's layout around a List child: which header and footer lines are kept on short or
 * narrow terminals, the rect the list gets between them, colours, cutting at the side margins, how
 * alignments stack, and the margins. The fixture builds two header lines and two footer lines with
 * no blank rows. Each test draws onto a fresh Screen through Draw, which sets the frame's rect
 * first because Frame::Draw lays out from rect().
 */
#include "term/frame.h"

#include <gtest/gtest.h>

#include "term/list.h"

namespace tarvex::term {
namespace {

// The browser's arrangement: a list between two header lines and two
// footer lines, one blank column at each side.
class TermFrame : public ::testing::Test {
 protected:
  // Footer lines stack up from the bottom in the order added, so status takes the last row and
  // error the row above it.
  TermFrame() {
    frame_->SetMargins(0, 0, 0, 0, 1, 1);
    for (int i = 0; i < 10; ++i) list_->AddItem("item" + std::to_string(i) + "\n");
    frame_->AddText("title", Place::Header, Align::Left, Color::White);
    frame_->AddText("path", Place::Header, Align::Left, Color::White);
    frame_->AddText("status", Place::Footer, Align::Left, Color::White);
    frame_->AddText("error", Place::Footer, Align::Left, Color::Grey);
  }

  Screen Draw(int width, int height) {
    Screen screen(width, height);
    frame_->SetRect(Rect{0, 0, width, height});
    frame_->Draw(screen);
    return screen;
  }

  // The expected row: one blank column for the left margin, then the text, padded with spaces or
  // cut to the width.
  static std::string Row(const std::string& text, int width) {
    std::string out = " " + text;
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
  }

  std::shared_ptr<List> list_ = std::make_shared<List>();
  std::shared_ptr<Frame> frame_ = std::make_shared<Frame>(list_);
};

// Height 2: title takes row 0; path would land on row 1, the last free row, so it is skipped, and
// so is status, leaving row 1 for item0. Height 4: error would land on row 2, right under path, so
// it is skipped. Height 1 leaves top and bottom on the same row, so only the background is drawn.
TEST_F(TermFrame, SmallTerminalHeights) {
  struct Case {
    int height;
    std::vector<std::string> rows;
  } cases[] = {
      {1, {""}},
      {2, {"title", "item0"}},
      {3, {"title", "path", "item0"}},
      {4, {"title", "path", "item0", "status"}},
      {5, {"title", "path", "item0", "error", "status"}},
      {7, {"title", "path", "item0", "item1", "item2", "error", "status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Screen screen = Draw(12, c.height);
    for (int y = 0; y < c.height; ++y) {
      EXPECT_EQ(screen.RowText(y), Row(c.rows[static_cast<std::size_t>(y)], 12)) << "row " << y;
    }
  }
}

// Height 9: the header ends at row 2 and error sits at row 7, so the list gets rows 2 to 6.
TEST_F(TermFrame, ListGetsTheRowsBetweenTheLines) {
  Draw(12, 9);
  EXPECT_EQ(list_->rect(), (Rect{1, 2, 10, 5}));
  Draw(12, 3);
  EXPECT_EQ(list_->rect(), (Rect{1, 2, 10, 1}));
}

TEST_F(TermFrame, ColoursAndBackground) {
  Screen screen = Draw(12, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 12; ++x) {
      // The list's selected row is black on white where its text is.
      bool selected_text = y == 2 && x >= 1 && x <= 5;
      EXPECT_EQ(screen.At(x, y).style.bg, selected_text ? Color::White : Color::Black) << x << "," << y;
    }
  }
  EXPECT_EQ(screen.At(1, 0).style.fg, Color::White);
  EXPECT_EQ(screen.At(1, 3).style.fg, Color::Grey);   // the error line
  EXPECT_EQ(screen.At(1, 4).style.fg, Color::White);  // the status line
}

// Widths 1 and 2 leave no column between the side margins, so Draw stops after filling the
// background.
TEST_F(TermFrame, NarrowTerminalShowsOnlyBackground) {
  for (int width : {1, 2}) {
    Screen screen = Draw(width, 6);
    for (int y = 0; y < 6; ++y) {
      EXPECT_EQ(screen.RowText(y), std::string(static_cast<std::size_t>(width), ' '));
      EXPECT_EQ(screen.At(0, y).style, Frame::kBackground);
    }
  }
}

// Width 8 less the two margins leaves 6 columns, so the line is cut after "a long".
TEST_F(TermFrame, LinesAreCutAtTheRightMargin) {
  frame_->ClearText();
  frame_->AddText("a long header line", Place::Header, Align::Left, Color::White);
  Screen screen = Draw(8, 3);
  EXPECT_EQ(screen.RowText(0), " a long ");
}

// Centre offset (10 − 2) / 2 = 4 puts C1 at x 5, and the right offset 8 puts R1 at x 9; R9 on row
// 4 leaves rows 2 and 3 for the list.
TEST_F(TermFrame, AlignmentsStackApart) {
  frame_->ClearText();
  frame_->AddText("L1", Place::Header, Align::Left, Color::White);
  frame_->AddText("C1", Place::Header, Align::Center, Color::White);
  frame_->AddText("R1", Place::Header, Align::Right, Color::White);
  frame_->AddText("L2", Place::Header, Align::Left, Color::White);
  frame_->AddText("R9", Place::Footer, Align::Right, Color::White);
  Screen screen = Draw(12, 5);
  EXPECT_EQ(screen.RowText(0), " L1  C1  R1 ");
  EXPECT_EQ(screen.RowText(1), " L2         ");
  EXPECT_EQ(screen.RowText(4), "         R9 ");
  EXPECT_EQ(list_->rect(), (Rect{1, 2, 10, 2}));
}

// The header margin leaves row 3 blank and the footer margin row 8, so the list gets rows 4 to 7
// and columns 2 to 9.
TEST_F(TermFrame, MarginsAroundLinesAndChild) {
  frame_->SetMargins(1, 1, 1, 1, 2, 2);
  Screen screen = Draw(12, 12);
  EXPECT_EQ(screen.RowText(0), std::string(12, ' '));
  EXPECT_EQ(screen.RowText(1), "  title     ");
  EXPECT_EQ(screen.RowText(2), "  path      ");
  EXPECT_EQ(screen.RowText(9), "  error     ");
  EXPECT_EQ(screen.RowText(10), "  status    ");
  EXPECT_EQ(list_->rect(), (Rect{2, 4, 8, 4}));
}

// foot goes on row 2 first, and head on row 0 is still above it, so row 1 remains for the list.
TEST_F(TermFrame, FooterAddedFirstStillLeavesARowForTheList) {
  frame_->ClearText();
  frame_->AddText("foot", Place::Footer, Align::Left, Color::White);
  frame_->AddText("head", Place::Header, Align::Left, Color::White);
  Screen screen = Draw(8, 3);
  EXPECT_EQ(screen.RowText(0), " head   ");
  EXPECT_EQ(screen.RowText(1), " item0  ");
  EXPECT_EQ(screen.RowText(2), " foot   ");
}

}  // namespace
}  // namespace tarvex::term
