// Shared by the interface's unit tests: a small directory tree and an
// interface on an in-memory terminal of 120 x 30.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "manager/manager.h"
#include "testing/test_tree.h"
#include "term/memory_terminal.h"
#include "term/screen.h"
#include "term/text.h"
#include "tui/ui.h"

namespace tarvex::tui::testing {

// The tree, with sizes chosen so that the order of the rows does not depend
// on the file system's directory lengths:
//   big.bin        1 MiB
//   sub/           inner.bin 512 KiB, empty/
//   note.txt       20000 bytes
//   link -> big.bin (a symbolic link: "other", 7 bytes)
inline void MakeTree(node::TempDir& td) {
  td.File("big.bin", 1 << 20);
  td.File("sub/inner.bin", 1 << 19);
  td.Dir("sub/empty");
  td.File("note.txt", 20000);
  td.Symlink("big.bin", "link");
}

class Harness {
 public:
  static constexpr int kWidth = 120;
  static constexpr int kHeight = 30;

  Harness() : manager(node::NewNodeManager()) {}

  // NewUI over an in-memory terminal.
  void Build() {
    auto terminal = std::make_unique<term::MemoryTerminal>(kWidth, kHeight);
    terminal_ = terminal.get();
    ui = NewUI(*manager, std::move(terminal));
  }
  // PrepareMain over an in-memory terminal.
  void Prepare() {
    auto terminal = std::make_unique<term::MemoryTerminal>(kWidth, kHeight);
    terminal_ = terminal.get();
    ui = PrepareMain(*manager, std::move(terminal));
  }

  term::MemoryTerminal& terminal() { return *terminal_; }

  // Runs the event loop until nothing is left to do: the keys queued on the
  // terminal are handled and a scan started meanwhile has ended. The loop
  // then stops for want of input.
  void RunUntilIdle() {
    Status st = ui->app->Run();
    ASSERT_EQ(st.Text(), "memory terminal: no more input");
  }

  // What the next redraw shows.
  term::Screen Draw(int width = kWidth, int height = kHeight) {
    term::Screen screen(width, height);
    ui->app->Draw(screen);
    return screen;
  }
  std::string Row(int y) { return Draw().RowText(y); }

  // As the event loop does it: the screen was drawn before the key (which
  // gives the list its height for PgUp and PgDn).
  void Press(const term::KeyEvent& ev) {
    Draw();
    ui->app->HandleKey(ev);
  }
  void Press(term::Key key) { Press(term::KeyEvent::Of(key)); }
  void Press(char32_t ch) { Press(term::KeyEvent::Char(ch)); }
  void Type(const std::string& ascii) {
    for (char c : ascii) Press(static_cast<char32_t>(c));
  }

  std::unique_ptr<node::NodeManager> manager;
  std::unique_ptr<UI> ui;

 private:
  term::MemoryTerminal* terminal_ = nullptr;
};

// A row of the browser as RowText gives it: the left margin, `text` (which
// must fit), then blanks to the right edge.
inline std::string BrowserRow(const std::string& text, int width = Harness::kWidth) {
  std::string row = " " + text;
  row.append(static_cast<std::size_t>(width - 1 - term::DisplayWidth(text)), ' ');
  return row;
}

// A browser scanned over the small tree above.
class ScannedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(td);
    h.manager->SetRootPath(td.path());
    h.Build();
    h.ui->scanPath();
  }
  // The path of `rel` below the tree; the tree's own for "".
  std::string Path(const std::string& rel) const {
    return rel.empty() ? td.path() : td.path() + "/" + rel;
  }

  node::TempDir td;
  Harness h;
};

}  // namespace tarvex::tui::testing
