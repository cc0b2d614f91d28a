#include "term/modal.h"

#include <gtest/gtest.h>

#include <string>

#include "term/application.h"
#include "term/memory_terminal.h"

namespace tarvex::term {
namespace {

// Line i (1 to 15) of a message that fills a dialog the way a help text
// does: words to wrap at, and on line 3 a character of three bytes and one
// column.
std::string Line(int i) {
  return "line " + std::to_string(i) + (i == 3 ? " ↑ has three bytes" : " of the message");
}

// The message: the fifteen lines, each padded to 36 columns and ended by a
// line feed.
std::string Padded(int i) {
  std::string s = Line(i);
  s.append(static_cast<std::size_t>(36 - DisplayWidth(s)), ' ');
  return s;
}
std::string Message() {
  std::string out;
  for (int i = 1; i <= 15; ++i) out += Padded(i) + "\n";
  return out;
}

class TermModal : public ::testing::Test {
 protected:
  TermModal() {
    modal_->SetText(Message());
    app_.SetRoot(modal_, false);  // the dialog has the focus
  }

  Screen Draw(int width, int height) {
    Screen screen(width, height);
    app_.Draw(screen);
    return screen;
  }

  std::shared_ptr<Modal> modal_ = std::make_shared<Modal>();
  Application app_{std::make_unique<MemoryTerminal>(80, 24)};
};

TEST_F(TermModal, LayoutOnAWideScreen) {
  Modal::Layout layout = Modal::ComputeLayout(Message(), 120, 30);
  EXPECT_EQ(layout.text_width, 40);
  ASSERT_EQ(layout.rows.size(), 16u);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(layout.rows[i].width, 36) << i;
  EXPECT_EQ(layout.rows[15], (WrappedRow{"", 0}));
  EXPECT_EQ(layout.box, (Rect{38, 4, 44, 22}));
}

TEST_F(TermModal, DrawsTheBoxCellByCell) {
  Screen screen = Draw(120, 30);
  const Style blue = Modal::kStyle;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 120; ++x) {
      SCOPED_TRACE(testing::Message() << "cell " << x << "," << y);
      const Cell& cell = screen.At(x, y);
      bool inside = x >= 38 && x <= 81 && y >= 4 && y <= 25;
      if (!inside) {
        EXPECT_EQ(cell, Cell{});  // the rest of the screen stays blank
        continue;
      }
      EXPECT_EQ(cell.style, blue);
      std::string border;
      if (y == 4) border = x == 38 ? "╔" : x == 81 ? "╗" : "═";
      if (y == 25) border = x == 38 ? "╚" : x == 81 ? "╝" : "═";
      if ((x == 38 || x == 81) && y > 4 && y < 25) border = "║";
      if (!border.empty()) {
        EXPECT_EQ(cell.text, border);
      } else if (y >= 6 && y <= 20 && x >= 42 && x <= 77) {
        // Every line is 36 columns of one-column characters.
        EXPECT_EQ(cell.text, Graphemes(Padded(y - 5))[static_cast<std::size_t>(x - 42)].text);
      } else {
        EXPECT_EQ(cell.text, " ");
      }
    }
  }
  EXPECT_TRUE(screen.RowText(6).starts_with(std::string(38, ' ') + "║   line 1 "));
  EXPECT_TRUE(screen.RowText(8).starts_with(std::string(38, ' ') + "║   line 3 ↑ "));
}

TEST_F(TermModal, NarrowScreenWrapsAndGrows) {
  // W = 80: w = 26; the padded lines wrap at their spaces.
  Modal::Layout layout = Modal::ComputeLayout(Message(), 80, 60);
  EXPECT_EQ(layout.text_width, 26);
  EXPECT_GT(layout.rows.size(), 16u);
  for (const WrappedRow& row : layout.rows) EXPECT_LE(row.width, 26) << row.text;
  EXPECT_EQ(layout.box.width, 30);
  EXPECT_EQ(layout.box.height, static_cast<int>(layout.rows.size()) + 6);
  EXPECT_EQ(layout.box.x, 25);
  EXPECT_EQ(layout.box.y, (60 - layout.box.height) / 2);

  Screen screen = Draw(80, 60);
  const Rect& box = layout.box;
  EXPECT_EQ(screen.At(box.x, box.y).text, "╔");
  EXPECT_EQ(screen.At(box.x + box.width - 1, box.y + box.height - 1).text, "╝");
  // Rows are centred: a row of width r starts w/2 - r/2 columns in.
  for (std::size_t i = 0; i < layout.rows.size(); ++i) {
    const WrappedRow& row = layout.rows[i];
    if (row.width == 0 || row.text[0] == ' ') continue;
    int x = box.x + 2 + 13 - row.width / 2;
    EXPECT_EQ(screen.At(x, box.y + 2 + static_cast<int>(i)).text, row.text.substr(0, 1)) << row.text;
    EXPECT_EQ(screen.At(x - 1, box.y + 2 + static_cast<int>(i)).text, " ") << row.text;
  }
}

TEST_F(TermModal, ShortScreensLoseTheRowsOutside) {
  // 21 rows: the box (22 high) starts at row 0 and its bottom border is lost.
  Screen screen = Draw(120, 21);
  EXPECT_EQ(modal_->rect(), (Rect{38, 0, 44, 22}));
  EXPECT_EQ(screen.At(38, 0).text, "╔");
  EXPECT_EQ(screen.At(38, 20).text, "║");
  EXPECT_TRUE(screen.RowText(2).starts_with(std::string(38, ' ') + "║   line 1 "));
  // 20 rows: the box starts at row -1: no top border and no bottom border.
  screen = Draw(120, 20);
  EXPECT_EQ(modal_->rect(), (Rect{38, -1, 44, 22}));
  for (int y = 0; y < 20; ++y) EXPECT_EQ(screen.At(38, y).text, "║") << y;
  EXPECT_TRUE(screen.RowText(1).starts_with(std::string(38, ' ') + "║   line 1 "));
  EXPECT_TRUE(screen.RowText(15).starts_with(std::string(38, ' ') + "║   line 15 "));
}

TEST_F(TermModal, TinyScreensDoNotBreakIt) {
  for (int w = 0; w <= 4; ++w) {
    for (int h = 0; h <= 3; ++h) {
      Screen screen = Draw(w, h);
      EXPECT_EQ(screen.width(), w);
    }
  }
}

TEST_F(TermModal, SingleLinesWithoutFocus) {
  Modal modal;
  modal.SetText("hi");
  Screen screen(30, 10);
  modal.Draw(screen);
  EXPECT_EQ(modal.rect(), (Rect{8, 1, 14, 7}));
  EXPECT_EQ(screen.At(8, 1).text, "┌");
  EXPECT_EQ(screen.At(21, 7).text, "┘");
  EXPECT_EQ(screen.At(9, 1).text, "─");
  EXPECT_EQ(screen.At(8, 2).text, "│");
  EXPECT_EQ(screen.RowText(3), std::string(8, ' ') + "│     hi     │" + std::string(8, ' '));
  EXPECT_EQ(screen.At(14, 3).style, Modal::kStyle);
}

}  // namespace
}  // namespace tarvex::term
