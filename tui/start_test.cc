// Start-up, the path input and the event loop.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "term/input_field.h"
#include "tui/test_support.h"
#include "tui/ui.h"

namespace tarvex::tui {
namespace {

using term::Key;
using term::KeyEvent;
using testing::BrowserRow;
using testing::Harness;

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeTree(td);
  }
  std::string Path(const std::string& rel) const { return td.path() + "/" + rel; }

  node::TempDir td;
  Harness h;
};

struct StartCase {
  const char* name;
  const char* argument;  // relative to the tree; null for none
  bool browser;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTable : public StartTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTable, ChoosesTheFirstScreen) {
  const StartCase& c = GetParam();
  if (c.argument != nullptr) h.manager->SetRootPath(std::string(c.argument) == "." ? td.path() : Path(c.argument));
  h.Prepare();
  ASSERT_NE(h.ui->inputPath, nullptr);
  EXPECT_EQ(h.ui->inputPath->label(), "Input Path: ");
  EXPECT_EQ(h.ui->inputPath->GetText(), "");
  EXPECT_EQ(h.ui->inputPath->field_width(), 4096);
  EXPECT_TRUE(h.ui->app->fullscreen());
  term::Screen s = h.Draw();
  if (c.browser) {
    EXPECT_EQ(h.ui->app->root(), h.ui->main);
    EXPECT_EQ(h.ui->nodes.size(), 4u);  // scanned before the loop starts
    EXPECT_EQ(s.RowText(1), BrowserRow("--- " + td.path()));
  } else {
    EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
    EXPECT_TRUE(h.ui->nodes.empty());  // nothing scanned
    // Label in yellow, the field to the right edge in white on blue.
    EXPECT_EQ(s.RowText(0), "Input Path: " + std::string(108, ' '));
    EXPECT_EQ(s.At(0, 0).style.fg, term::Color::Yellow);
    EXPECT_EQ(s.At(11, 0).style.bg, term::Color::Black);
    EXPECT_EQ(s.At(12, 0).style.bg, term::Color::Blue);
    EXPECT_EQ(s.At(119, 0).style.bg, term::Color::Blue);
    EXPECT_EQ(s.At(0, 1).style.bg, term::Color::Black);
    EXPECT_EQ(s.RowText(1), std::string(120, ' '));
    EXPECT_EQ(s.cursor(), (term::Point{12, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StartTable,
                         ::testing::Values(StartCase{"NoArgument", nullptr, false},
                                           StartCase{"Missing", "missing", false},
                                           StartCase{"RegularFile", "note.txt", false},
                                           StartCase{"SymlinkToFile", "link", false},
                                           StartCase{"OptionLooking", "--help", false},
                                           StartCase{"Directory", ".", true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(StartTest, PathInputRejectsThenAcceptsAndKeepsItsState) {
  h.Prepare();
  // Enter on the empty text: rejected.
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->inputPath->label(), "Invalid Path");
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  EXPECT_EQ(h.Row(0).substr(0, 12), "Invalid Path");
  // A directory with a space after it is looked up as typed.
  h.Type(td.path() + " ");
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  // Escape, Tab and Backtab end editing but do nothing else.
  for (Key k : {Key::Escape, Key::Tab, Key::Backtab}) {
    h.Press(k);
    EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  }
  h.Press(Key::Backspace);
  h.Press(Key::Escape);
  EXPECT_TRUE(h.ui->nodes.empty());
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_TRUE(h.ui->list->HasFocus());
  EXPECT_EQ(h.ui->nodes.size(), 4u);
  EXPECT_EQ(h.Row(1), BrowserRow("--- " + td.path()));
  EXPECT_EQ(h.ui->err, "");  // a rejected path is not an error of the browser

  // 'R' shows the same input as it was left; the path stays what was scanned.
  std::size_t cursor = h.ui->inputPath->cursor();
  h.Press(U'R');
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  EXPECT_EQ(h.ui->inputPath->label(), "Invalid Path");
  EXPECT_EQ(h.ui->inputPath->GetText(), td.path());
  EXPECT_EQ(h.ui->inputPath->cursor(), cursor);
  EXPECT_TRUE(h.ui->inputPath->HasFocus());
}

TEST_F(StartTest, NewPathFromTheInputScansAgainFromTheTop) {
  h.manager->SetRootPath(td.path());
  h.Prepare();
  h.Press(Key::Down);
  h.Press(Key::Right);  // into sub
  h.Press(U'R');
  h.Type(Path("sub"));
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_EQ(h.manager->GetCurrentNode().GetPath(), Path("sub"));
  EXPECT_EQ(h.manager->GetCurrentNode().GetParent(), nullptr);  // the new root
  EXPECT_EQ(h.Row(1), BrowserRow("--- " + Path("sub")));
  EXPECT_EQ(h.ui->nodes.size(), 2u);
  h.Press(Key::Left);
  EXPECT_EQ(h.ui->err, "you can't go out of root");
}

// The whole start-up through the event loop: queued keys, then 'q'.
TEST_F(StartTest, ShowMainRunsUntilQ) {
  h.manager->SetRootPath(td.path());
  auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
  term::MemoryTerminal* t = terminal.get();
  std::vector<std::string> path_lines;
  // The terminal goes with the interface when ShowMain returns: look at
  // what it shows while it lives.
  t->OnShow([&](const term::Screen& s) { path_lines.push_back(s.RowText(1)); });
  t->PushKey(KeyEvent::Of(Key::Down));
  t->PushKey(KeyEvent::Of(Key::Right));
  t->PushKey(KeyEvent::Char(U'q'));
  ShowMain(*h.manager, std::move(terminal));
  ASSERT_EQ(path_lines.size(), 3u);
  EXPECT_EQ(path_lines[0], BrowserRow("--- " + td.path()));
  EXPECT_EQ(path_lines[2], BrowserRow("--- " + Path("sub")));
}

TEST_F(StartTest, ShowMainEndsOnCtrlCFromThePathInput) {
  auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
  terminal->PushKey(KeyEvent::Char(U'x'));
  terminal->PushKey(KeyEvent::Ctrl('c'));
  ShowMain(*h.manager, std::move(terminal));  // returns: no fatal stop
  EXPECT_EQ(h.manager->Root().GetPath(), "");
}

using StartDeathTest = StartTest;

TEST_F(StartDeathTest, NoTerminalEndsWithStatusTwoAndTheReason) {
  h.manager->SetRootPath(td.path());
  EXPECT_EXIT(
      {
        auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
        terminal->FailStart("the input is not a terminal");
        ShowMain(*h.manager, std::move(terminal));
      },
      ::testing::ExitedWithCode(2), "^the input is not a terminal\n$");
}

TEST_F(StartDeathTest, TerminalFailureWhileRunningEndsWithStatusTwo) {
  EXPECT_EXIT(
      {
        auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
        terminal->PushEvent(term::Event::OfError("the terminal went away"));
        ShowMain(*h.manager, std::move(terminal));
      },
      ::testing::ExitedWithCode(2), "the terminal went away");
}

}  // namespace
}  // namespace tarvex::tui
