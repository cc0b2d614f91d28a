// The keys of the browser screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "utils/size_text.h"
#include "term/input_field.h"
#include "term/modal.h"
#include "tui/test_support.h"
#include "tui/ui.h"

namespace tarvex::tui {
namespace {

using term::Key;
using term::KeyEvent;
using testing::BrowserRow;
using testing::Harness;

class BrowserKeysTest : public testing::ScannedTreeTest {
 protected:
  std::string CurrentPath() const { return std::string(h.manager->GetCurrentNode().GetPath()); }
};

// Rows at the root: 0 big.bin, 1 sub, 2 note.txt, 3 link.
// Rows in sub: 0 inner.bin, 1 empty.
struct KeyCase {
  const char* name;
  std::vector<KeyEvent> keys;
  const char* current;  // relative to the tree's top
  const char* err;
  int selected;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class BrowserKeyTable : public BrowserKeysTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(BrowserKeyTable, LeavesTheScreenAsExpected) {
  const KeyCase& c = GetParam();
  for (const KeyEvent& k : c.keys) h.Press(k);
  EXPECT_EQ(CurrentPath(), Path(c.current));
  EXPECT_EQ(h.ui->err, c.err);
  EXPECT_EQ(h.ui->list->GetCurrentItem(), c.selected);
  // What is drawn follows: the path line, the error line and the highlight.
  term::Screen s = h.Draw();
  EXPECT_EQ(s.RowText(1), BrowserRow("--- " + Path(c.current)));
  EXPECT_EQ(s.RowText(28), BrowserRow(c.err));
  if (!h.ui->nodes.empty()) {
    EXPECT_EQ(s.At(1, 2 + c.selected).style.bg, term::Color::White);
  }
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
}

const KeyEvent kRight = KeyEvent::Of(Key::Right);
const KeyEvent kLeft = KeyEvent::Of(Key::Left);
const KeyEvent kDown = KeyEvent::Of(Key::Down);
const KeyEvent kUp = KeyEvent::Of(Key::Up);

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserKeyTable,
    ::testing::Values(
        KeyCase{"RightIntoDirectory", {kDown, kRight}, "sub", "", 0},
        KeyCase{"RightOnFile", {kDown, kDown, kRight}, "", "not a directory", 0},
        KeyCase{"RightOnSymlink", {kUp, kRight}, "", "not a directory", 0},
        KeyCase{"RightInEmptyDirectory",
                {kDown, kRight, kDown, kRight, kRight},
                "sub/empty",
                "no children nodes",
                0},
        KeyCase{"LeftAtRoot", {kLeft}, "", "you can't go out of root", 0},
        KeyCase{"LeftSelectsTheParentsFirstRow", {kDown, kRight, kDown, kLeft}, "", "", 0},
        KeyCase{"ErrorStaysAfterMoves",
                {kLeft, kDown, kRight, kLeft, kDown},
                "",
                "you can't go out of root",
                1},
        KeyCase{"LaterErrorReplaces",
                {kLeft, kDown, kDown, kRight},
                "",
                "not a directory",
                0},
        // Every other key reaches the list, whose own tests tell what each
        // one does; here Up wraps to the last row and nothing is rebuilt.
        KeyCase{"OtherKeysReachTheList", {kUp}, "", "", 3},
        // A question (tui/delete_dialog_test.cc tells the rest), answered
        // no: the browser as it was.
        KeyCase{"DeleteAnsweredNo",
                {kDown, KeyEvent::Char(U'd'), KeyEvent::Char(U'n')},
                "",
                "",
                1}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Keys bound to nothing leave everything as it was, the selection included.
TEST_F(BrowserKeysTest, UnboundKeysChangeNothing) {
  node::InTempWorkDir work;
  h.Press(Key::Down);
  h.Press(Key::Down);
  term::Screen before = h.Draw();
  const KeyEvent keys[] = {
      KeyEvent::Char(U'l'),        KeyEvent::Char(U'r'),       KeyEvent::Char(U's'),
      KeyEvent::Char(U'Q'),        KeyEvent::Char(U' '),       KeyEvent::Of(Key::Enter),
      KeyEvent::Of(Key::Escape),   KeyEvent::Of(Key::Delete),  KeyEvent::Of(Key::Insert),
      KeyEvent::Of(Key::Backspace), KeyEvent{Key::F, 5, term::Mod::None}, KeyEvent::Ctrl('x'),
      KeyEvent::Char(U'é'),
  };
  for (const KeyEvent& k : keys) {
    h.Press(k);
    term::Screen after = h.Draw();
    for (int y = 0; y < Harness::kHeight; ++y) {
      ASSERT_EQ(after.RowText(y), before.RowText(y)) << term::KeyName(k) << " row " << y;
    }
    ASSERT_EQ(h.ui->list->GetCurrentItem(), 2) << term::KeyName(k);
    ASSERT_EQ(h.ui->app->root(), h.ui->main) << term::KeyName(k);
  }
  EXPECT_FALSE(std::filesystem::exists(work.path() + "/saved.json.gz"));
}

// Modifier keys make no difference to the bound keys.
TEST_F(BrowserKeysTest, ModifiersAreIgnored) {
  h.Press(KeyEvent::Of(Key::Down, term::Mod::Shift));
  h.Press(KeyEvent::Of(Key::Right, term::Mod::Ctrl));
  EXPECT_EQ(CurrentPath(), Path("sub"));
  h.Press(KeyEvent::Of(Key::Left, term::Mod::Alt));
  EXPECT_EQ(CurrentPath(), Path(""));
}

TEST_F(BrowserKeysTest, QuestionMarkOpensTheHelpAndResetsTheSelection) {
  h.Press(Key::Down);
  h.Press(U'?');
  EXPECT_NE(std::dynamic_pointer_cast<term::Modal>(h.ui->app->root()), nullptr);
  EXPECT_FALSE(h.ui->app->fullscreen());
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);  // the browser was rebuilt
}

TEST_F(BrowserKeysTest, RShowsThePathInput) {
  h.ui->inputPath = std::make_shared<term::InputField>();
  h.Press(Key::Down);
  h.Press(U'R');
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  EXPECT_TRUE(h.ui->app->fullscreen());
  EXPECT_TRUE(h.ui->inputPath->HasFocus());
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
}

TEST_F(BrowserKeysTest, QStopsTheLoopAfterRendering) {
  h.terminal().PushKey(KeyEvent::Of(Key::Down));
  h.terminal().PushKey(KeyEvent::Of(Key::Right));
  h.terminal().PushKey(KeyEvent::Char(U'q'));
  EXPECT_TRUE(h.ui->app->Run().ok());
  // Shown: the first draw and one after each key but the last.
  EXPECT_EQ(h.terminal().show_count(), 3);
  EXPECT_EQ(h.terminal().shown().RowText(1), BrowserRow("--- " + Path("sub")));
  EXPECT_EQ(h.terminal().stop_count(), 1);
}

TEST_F(BrowserKeysTest, CtrlCStopsWithoutRendering) {
  h.terminal().PushKey(KeyEvent::Of(Key::Down));
  h.terminal().PushKey(KeyEvent::Ctrl('c'));
  EXPECT_TRUE(h.ui->app->Run().ok());
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
}

// 'S' writes the snapshot; 'L' brings the saved tree back and shows it from
// the top.
TEST_F(BrowserKeysTest, SaveThenLoadRoundTrip) {
  node::InTempWorkDir work;
  term::Screen saved = h.Draw();
  h.Press(U'S');
  EXPECT_EQ(h.ui->err, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(work.path() + "/saved.json.gz"));
  // A later state of the tree, and a directory further down.
  td.File("sub/later.bin", 3 << 20);
  h.Press(U'f');
  ASSERT_EQ(h.ui->nodes[0].GetPath(), Path("sub"));
  h.Press(Key::Right);
  ASSERT_EQ(h.ui->nodes.size(), 3u);

  h.Press(U'L');
  EXPECT_EQ(h.ui->err, "");
  EXPECT_EQ(CurrentPath(), Path(""));
  term::Screen loaded = h.Draw();
  for (int y = 0; y < 29; ++y) EXPECT_EQ(loaded.RowText(y), saved.RowText(y)) << "row " << y;
  // The scan time is the last scan's: a snapshot holds none.
  std::string status = loaded.RowText(29);
  std::size_t time_at = status.find("Scaning time = ");
  ASSERT_NE(time_at, std::string::npos);
  EXPECT_EQ(status.substr(0, time_at), saved.RowText(29).substr(0, time_at));
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
  h.Press(Key::Down);
  h.Press(Key::Right);
  EXPECT_EQ(CurrentPath(), Path("sub"));
  EXPECT_EQ(h.ui->nodes.size(), 2u);
}

TEST_F(BrowserKeysTest, FailedSaveAndLoadReportAndKeepTheirText) {
  node::InTempWorkDir work;
  h.Press(U'L');  // no snapshot yet
  std::string load_failure = h.ui->err;
  EXPECT_FALSE(load_failure.empty());
  EXPECT_EQ(h.Row(28), BrowserRow(load_failure));
  EXPECT_EQ(CurrentPath(), Path(""));
  EXPECT_EQ(h.ui->nodes.size(), 4u);

  // A directory where the snapshot should go: no save can replace it, not
  // even as root.
  std::filesystem::create_directory(work.path() + "/saved.json.gz");
  h.Press(U'S');
  std::string save_failure = h.ui->err;
  EXPECT_FALSE(save_failure.empty());
  EXPECT_NE(save_failure, load_failure);
  std::filesystem::remove(work.path() + "/saved.json.gz");
  h.Press(U'S');
  EXPECT_TRUE(std::filesystem::is_regular_file(work.path() + "/saved.json.gz"));
  EXPECT_EQ(h.ui->err, save_failure);  // success clears nothing
}

// 'f' scans the directory shown again; every total up to the top follows.
TEST_F(BrowserKeysTest, RefreshShowsNewEntriesAndCorrectsTotals) {
  h.Press(Key::Down);
  h.Press(Key::Right);  // into sub
  std::string root_status_before = [&] {
    h.Press(Key::Left);
    std::string row = h.Row(29);
    h.Press(Key::Down);
    h.Press(Key::Right);
    return row;
  }();
  int64_t sub_before = h.manager->GetCurrentNode().GetSize();
  td.File("sub/added.bin", 2 << 20);
  h.Press(Key::Down);
  h.Press(U'f');
  EXPECT_EQ(h.ui->err, "");
  EXPECT_EQ(CurrentPath(), Path("sub"));
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
  ASSERT_EQ(h.ui->nodes.size(), 3u);
  EXPECT_EQ(h.ui->nodes[0].GetPath(), Path("sub/added.bin"));
  EXPECT_EQ(h.Row(2), BrowserRow("📄    2.0 MiB [██████████] " + Path("sub/added.bin")));
  EXPECT_EQ(h.manager->GetCurrentNode().GetSize(), sub_before + (2 << 20));
  std::string sub_want = " Total Size = " + utils::FormatSize(sub_before + (2 << 20)) + " Items = 3 ---";
  EXPECT_EQ(h.Row(29).substr(0, sub_want.size()), sub_want);

  h.Press(Key::Left);
  int64_t root_size = td.StatSize("") + (3 << 20) + (1 << 19) + 20000 + td.StatSize("link");
  std::string status = h.Row(29);
  EXPECT_NE(status, root_status_before);
  std::string want = " Total Size = " + utils::FormatSize(root_size) + " Items = 7 --- Scaning time = ";
  EXPECT_EQ(status.substr(0, want.size()), want);
  EXPECT_EQ(h.manager->Root().GetSize(), root_size);
}

// A refreshed directory that has gone shows as an unreadable entry, and
// the error line says it is gone.
TEST_F(BrowserKeysTest, RefreshOfAVanishedDirectory) {
  h.Press(Key::Down);
  h.Press(Key::Right);  // sub
  h.Press(Key::Down);
  h.Press(Key::Right);  // sub/empty
  ASSERT_EQ(CurrentPath(), Path("sub/empty"));
  std::filesystem::remove(Path("sub/empty"));
  h.Press(U'f');
  EXPECT_EQ(CurrentPath(), Path("sub/empty"));
  EXPECT_TRUE(h.ui->nodes.empty());
  EXPECT_EQ(h.Row(28), BrowserRow(Path("sub/empty") + " no longer exists"));
  h.Press(Key::Left);
  ASSERT_EQ(h.ui->nodes.size(), 2u);
  EXPECT_EQ(h.Row(3), BrowserRow("❓      0.0 B [          ] " + Path("sub/empty")));
  h.Press(Key::Down);
  h.Press(Key::Right);
  EXPECT_EQ(h.ui->err, "not a directory");
}

TEST_F(BrowserKeysTest, RefreshAtTheRootIsAFullScan) {
  td.File("top.bin", 4 << 20);
  h.Press(Key::Down);
  h.Press(U'f');
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
  EXPECT_EQ(h.Row(2), BrowserRow("📄    4.0 MiB [██████████] " + Path("top.bin")));
  EXPECT_EQ(h.ui->nodes.size(), 5u);
}

}  // namespace
}  // namespace tarvex::tui
