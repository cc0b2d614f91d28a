// The help dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "term/modal.h"
#include "tui/help.h"
#include "tui/test_support.h"
#include "tui/ui.h"
#include "utils/utf8.h"

namespace tarvex::tui {
namespace {

using term::Key;
using term::KeyEvent;
using testing::Harness;

class HelpTest : public testing::ScannedTreeTest {
 protected:
  std::shared_ptr<term::Modal> Dialog() {
    return std::dynamic_pointer_cast<term::Modal>(h.ui->app->root());
  }
};

// The length of each line in bytes and in characters: a change to any line
// shows here.
TEST(HelpTextTest, LineLengths) {
  const std::pair<std::size_t, std::size_t> lengths[] = {
      {11, 11}, {25, 25}, {31, 31}, {23, 21}, {25, 23}, {31, 29}, {35, 33}, {25, 25},
      {15, 15}, {31, 31}, {27, 27}, {18, 18}, {36, 36}, {25, 25}, {33, 33},
  };
  ASSERT_EQ(helpText.size(), std::size(lengths));
  for (std::size_t i = 0; i < helpText.size(); ++i) {
    EXPECT_EQ(helpText[i].size(), lengths[i].first) << helpText[i];
    EXPECT_EQ(utf8::CountCodePoints(helpText[i]), lengths[i].second) << helpText[i];
  }
}

TEST_F(HelpTest, TextIsFifteenLinesPaddedToThirtySixCharacters) {
  h.ui->showHelp();
  auto dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  std::string want;
  for (std::string_view line : helpText) {
    want += std::string(line) + std::string(36 - utf8::CountCodePoints(line), ' ') + "\n";
  }
  EXPECT_EQ(dialog->text(), want);
  EXPECT_EQ(utf8::CountCodePoints(dialog->text()), 555u);
  EXPECT_EQ(dialog->text().size(), 563u);
}

TEST_F(HelpTest, GeometryAt120x30) {
  h.Press(U'?');
  term::Screen s = h.Draw();
  const term::Style blue{term::Color::White, term::Color::Blue, term::Attr::None};
  std::string left(38, ' '), right(120 - 82, ' ');
  std::string inner_blank(42, ' ');
  for (int y = 0; y < 30; ++y) {
    std::string row = s.RowText(y);
    if (y < 4 || y > 25) {
      EXPECT_EQ(row, std::string(120, ' ')) << "row " << y;
      continue;
    }
    std::string want;
    if (y == 4) {
      want = left + "╔" + [] { std::string b; for (int i = 0; i < 42; ++i) b += "═"; return b; }() + "╗" + right;
    } else if (y == 25) {
      want = left + "╚" + [] { std::string b; for (int i = 0; i < 42; ++i) b += "═"; return b; }() + "╝" + right;
    } else if (y >= 6 && y <= 20) {
      std::string_view line = helpText[static_cast<std::size_t>(y - 6)];
      want = left + "║" + "   " + std::string(line) +
             std::string(36 - utf8::CountCodePoints(line), ' ') + "   " + "║" + right;
    } else {
      want = left + "║" + inner_blank + "║" + right;
    }
    EXPECT_EQ(row, want) << "row " << y;
    for (int x = 38; x < 82; ++x) ASSERT_EQ(s.At(x, y).style, blue) << x << "," << y;
    EXPECT_EQ(s.At(37, y).style.bg, term::Color::Default);
  }
  EXPECT_EQ(s.At(42, 6).text, "t");  // every line begins in column 42
  EXPECT_EQ(s.At(44, 9).text, "↑");
}

TEST_F(HelpTest, NarrowScreenWrapsAndGrowsTheBox) {
  h.Press(U'?');
  term::Screen s = h.Draw(60, 50);  // w = 20: the lines wrap
  term::Modal::Layout layout = term::Modal::ComputeLayout(Dialog()->text(), 60, 50);
  EXPECT_GT(layout.rows.size(), 16u);
  EXPECT_EQ(layout.box.width, 24);
  EXPECT_EQ(s.At(layout.box.x, layout.box.y).text, "╔");
  EXPECT_EQ(s.At(layout.box.x + 23, layout.box.y + layout.box.height - 1).text, "╝");
}

struct CloseCase {
  const char* name;
  KeyEvent key;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class HelpCloseTable : public HelpTest, public ::testing::WithParamInterface<CloseCase> {};

// The closing key goes no further: 'q' does not quit, Enter enters nothing.
TEST_P(HelpCloseTable, ClosesWithNoOtherEffect) {
  term::Screen browser = h.Draw();
  std::string current(h.manager->GetCurrentNode().GetPath());

  h.terminal().PushKey(KeyEvent::Of(Key::Down));
  h.terminal().PushKey(KeyEvent::Char(U'?'));
  h.terminal().PushKey(GetParam().key);
  // The queue then runs dry, which the in-memory terminal reports as a
  // failure: proof that nothing stopped the loop before.
  Status result = h.ui->app->Run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.Text(), "memory terminal: no more input");
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_TRUE(h.ui->app->fullscreen());
  EXPECT_TRUE(h.ui->list->HasFocus());
  EXPECT_EQ(std::string(h.manager->GetCurrentNode().GetPath()), current);
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
  const term::Screen& shown = h.terminal().shown();
  for (int y = 0; y < Harness::kHeight; ++y) EXPECT_EQ(shown.RowText(y), browser.RowText(y));
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpCloseTable,
                         ::testing::Values(CloseCase{"q", KeyEvent::Char(U'q')},
                                           CloseCase{"Enter", KeyEvent::Of(Key::Enter)},
                                           CloseCase{"Escape", KeyEvent::Of(Key::Escape)}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// On either page: '?' turns the page and does nothing else.
TEST_F(HelpTest, OtherKeysDoNothingWhileItIsUp) {
  node::InTempWorkDir work;
  h.Press(U'?');
  auto dialog = Dialog();
  for (bool second : {false, true}) {
    if (second) h.Press(U'?');
    ASSERT_EQ(h.ui->app->root(), dialog);
    term::Screen before = h.Draw();
    const KeyEvent keys[] = {KeyEvent::Char(U'R'), KeyEvent::Char(U'S'), KeyEvent::Char(U'L'),
                             KeyEvent::Char(U'Q'), KeyEvent::Char(U'f'), KeyEvent::Char(U'd'),
                             KeyEvent::Char(U'b'), KeyEvent::Char(U'/'), KeyEvent::Of(Key::Right),
                             KeyEvent::Of(Key::Left), KeyEvent::Of(Key::Down), KeyEvent::Of(Key::Tab)};
    for (const KeyEvent& k : keys) {
      h.Press(k);
      ASSERT_EQ(h.ui->app->root(), dialog) << term::KeyName(k);
      term::Screen after = h.Draw();
      for (int y = 0; y < Harness::kHeight; ++y) {
        ASSERT_EQ(after.RowText(y), before.RowText(y)) << term::KeyName(k) << " page " << second + 1;
      }
    }
  }
  EXPECT_EQ(h.ui->err, "");
  EXPECT_FALSE(std::filesystem::exists(work.path() + "/saved.json.gz"));
  EXPECT_EQ(std::string(h.manager->GetCurrentNode().GetPath()), td.path());
}

// '?' in the dialog shows the keys the first page does not list, padded
// into one block that fits 120 x 24 unwrapped; '?' again the first page as
// it was.
TEST_F(HelpTest, QuestionMarkTurnsToTheSecondPageAndBack) {
  h.Press(U'?');
  const std::string first = Dialog()->text();
  h.Press(U'?');
  std::size_t longest = 0;
  for (std::string_view line : helpKeysText) longest = std::max(longest, utf8::CountCodePoints(line));
  ASSERT_LE(longest, 40u);
  std::string want;
  for (std::string_view line : helpKeysText) {
    want += std::string(line) + std::string(longest - utf8::CountCodePoints(line), ' ') + "\n";
  }
  EXPECT_EQ(Dialog()->text(), want);
  term::Screen s = h.Draw(120, 24);
  term::Modal::Layout layout = term::Modal::ComputeLayout(Dialog()->text(), 120, 24);
  ASSERT_EQ(layout.rows.size(), helpKeysText.size() + 1);  // the blank row after the last line feed
  EXPECT_GE(layout.box.y, 0);
  EXPECT_LE(layout.box.y + layout.box.height, 24);
  // The block centred in the text area of 40 columns, in a box of 44 from
  // column 38.
  const std::size_t offset = 20 - longest / 2;
  for (std::size_t i = 0; i < helpKeysText.size(); ++i) {
    const std::string line(helpKeysText[i]);
    EXPECT_EQ(s.RowText(layout.box.y + 2 + static_cast<int>(i)),
              std::string(38, ' ') + "║ " + std::string(offset, ' ') + line +
                  std::string(40 - offset - utf8::CountCodePoints(line), ' ') + " ║" + std::string(38, ' '));
  }
  h.Press(U'?');
  EXPECT_EQ(Dialog()->text(), first);
  // Opened again, it starts on the first page.
  h.Press(U'?');
  h.Press(U'q');
  h.Press(U'?');
  EXPECT_EQ(Dialog()->text(), first);
}

// Every key the second page names is one the browser binds: its key
// capture keeps it or turns it into another key, where an unbound one such
// as "l" goes on to the list as it came (Esc is the progress screen's,
// tested with scans).
TEST_F(HelpTest, TheSecondPageNamesBoundKeys) {
  std::string keys;
  for (std::string_view line : helpKeysText) {
    const std::size_t colon = line.find(" : ");
    if (line.substr(0, 2) != "  " || colon == std::string_view::npos) continue;
    for (char c : line.substr(0, colon)) {
      if (c != ' ') keys += c;
    }
  }
  ASSERT_EQ(keys.substr(keys.size() - 3), "Esc");
  keys.resize(keys.size() - 3);
  keys += 'l';  // the control
  h.manager->SetReadOnly(true);  // 'd' and 'b' refuse rather than act
  for (char c : keys) {
    const KeyEvent key = KeyEvent::Char(static_cast<char32_t>(c));
    std::optional<KeyEvent> on = h.ui->browserKey(key);
    const bool passed_on = on && on->key == Key::Char && on->ch == key.ch;
    EXPECT_EQ(passed_on, c == 'l') << c;
    h.ui->app->SetRoot(h.ui->main, true);
  }
}

TEST_F(HelpTest, EachOpeningMakesANewDialog) {
  h.Press(U'?');
  auto first = Dialog();
  h.Press(U'q');
  h.Press(U'?');
  EXPECT_NE(Dialog(), first);
  EXPECT_EQ(Dialog()->text(), first->text());
}

}  // namespace
}  // namespace tarvex::tui
