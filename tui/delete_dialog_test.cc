// 'd' on the browser: the question, its answers, and what the browser
// shows after.
#include "tui/delete_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "utils/size_text.h"
#include "term/text.h"
#include "tui/test_support.h"
#include "tui/ui.h"

namespace tarvex::tui {
namespace {

using term::Key;
using term::KeyEvent;
using testing::BrowserRow;
using testing::Harness;

// `text` followed by spaces up to `columns` columns.
std::string Pad(const std::string& text, int columns) {
  return text + std::string(static_cast<size_t>(columns - term::DisplayWidth(text)), ' ');
}

struct TextCase {
  const char* name;
  std::string path;
  node::PathNodeType type;
  int64_t size;
  bool on_disk;
  int64_t count;
  int width;
  std::vector<std::string> lines;  // the rows of the text, in order
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class DeleteTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DeleteTextTest, Lines) {
  const TextCase& c = GetParam();
  std::string want;
  for (const std::string& line : c.lines) want += line + "\n";
  want.pop_back();
  EXPECT_EQ(DeleteText(c.path, c.type, c.size, c.on_disk, c.count, c.width), want);
}

const std::string kQuestion = "Delete? y: yes, t: trash, other keys: no";

INSTANTIATE_TEST_SUITE_P(
    Table, DeleteTextTest,
    ::testing::Values(
        TextCase{"Directory",
                 "/a/b",
                 node::NodeDir,
                 1536,
                 false,
                 7,
                 40,
                 {Pad("/a/b", 40), Pad("Kind:  directory", 40), Pad("Size:  1.5 KiB", 40),
                  Pad("Items: 7", 40), Pad("", 40), kQuestion}},
        // Cut in the middle to the width; the question, wider, is left for
        // the dialog to wrap.
        TextCase{"LongPathNarrowScreen",
                 "/0123456789/abcdefghij/KLMNOPQRST",
                 node::NodeFile,
                 0,
                 false,
                 1,
                 20,
                 {"/01234567…KLMNOPQRST", Pad("Kind:  file", 20), Pad("Size:  0.0 B", 20),
                  Pad("Items: 1", 20), Pad("", 20), kQuestion}},
        // Drawn literally: control characters as their pictures, wide
        // characters two columns each.
        TextCase{"AwkwardNames",
                 "/x/a\nb\tc/漢字",
                 node::NodeOther,
                 7,
                 false,
                 1,
                 40,
                 {Pad("/x/a␊b␉c/漢字", 40), Pad("Kind:  other", 40), Pad("Size:  7.0 B", 40),
                  Pad("Items: 1", 40), Pad("", 40), kQuestion}},
        // The browser shows disk usage: so does the question.
        TextCase{"DiskUsage",
                 "/a/b",
                 node::NodeDir,
                 8192,
                 true,
                 3,
                 40,
                 {Pad("/a/b", 40), Pad("Kind:  directory", 40), Pad("Size:  8.0 KiB on disk", 40),
                  Pad("Items: 3", 40), Pad("", 40), kQuestion}},
        TextCase{"Unscanned",
                 "/u",
                 node::NodeUnscanned,
                 0,
                 false,
                 0,
                 36,
                 {Pad("/u", 36), Pad("Kind:  not scanned", 36), Pad("Size:  0.0 B", 36),
                  Pad("Items: 0", 36), Pad("", 36), kQuestion}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Rows at the top: 0 big.bin, 1 sub, 2 note.txt, 3 link; in sub:
// 0 inner.bin, 1 empty.
class DeleteDialogTest : public testing::ScannedTreeTest {
 protected:
  std::shared_ptr<DeleteDialog> Dialog() {
    return std::dynamic_pointer_cast<DeleteDialog>(h.ui->app->root());
  }
  bool OnDisk(const std::string& rel) const {
    struct stat st;
    return lstat(Path(rel).c_str(), &st) == 0;
  }
  // The figures of the whole tree as a new scan finds them.
  void ExpectAsScanned() {
    auto fresh = node::NewNodeManager();
    ASSERT_TRUE(fresh->SetRootPath(td.path()));
    ASSERT_TRUE(fresh->Scan().ok());
    EXPECT_EQ(node::Describe(h.manager->Root()), node::Describe(fresh->Root()));
    EXPECT_EQ(node::DiskUsages(h.manager->Root()), node::DiskUsages(fresh->Root()));
  }
};

// The question about the selected row, in a box in the middle, over the
// browser, which stays as it was behind it.
TEST_F(DeleteDialogTest, AsksAboutTheSelectedRow) {
  h.Press(Key::Down);
  h.Press(U'd');
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_FALSE(h.ui->app->fullscreen());
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
  // sub: its own length and inner.bin's (empty's stays with empty); three
  // entries with itself.
  const std::string text =
      DeleteText(Path("sub"), node::NodeDir, td.StatSize("sub") + (1 << 19), false, 3, 40);
  // 120 x 30: a text area of 40 columns, six rows, a box of 44 x 12 from
  // column 38, row 9; the rows, padded alike, start in one column.
  term::Screen s = h.Draw();
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Dialog()->text(), text);
  const int width = term::DisplayWidth(lines[0]);
  const int offset = 20 - width / 2;
  for (int i = 0; i < 6; ++i) {
    std::string want = std::string(38, ' ') + "║" + std::string(1 + offset, ' ') + lines[i] +
                       std::string(static_cast<size_t>(40 - offset - width + 1), ' ') + "║" +
                       std::string(38, ' ');
    EXPECT_EQ(s.RowText(11 + i), want) << i;
  }
  EXPECT_EQ(s.RowText(9).substr(38, 3), "╔");
  EXPECT_EQ(s.RowText(20).substr(38, 3), "╚");
}

// With disk usage shown, the question gives the entry's disk usage.
TEST_F(DeleteDialogTest, AsksWithTheSizeShown) {
  h.Press(U'a');
  const node::PathNode entry = h.ui->nodes[0];
  h.Press(U'd');
  ASSERT_NE(Dialog(), nullptr);
  h.Draw();  // lays the text out for the screen
  EXPECT_EQ(Dialog()->text(), DeleteText(entry.GetPath(), entry.GetType(), entry.GetDiskUsage(),
                                         true, entry.GetCount(), 40));
}

// Any key but 'y' closes the question and changes nothing at all.
TEST_F(DeleteDialogTest, AnyOtherKeyChangesNothing) {
  const KeyEvent keys[] = {KeyEvent::Char(U'n'),     KeyEvent::Char(U'Y'),
                           KeyEvent::Char(U'q'),     KeyEvent::Char(U'd'),
                           KeyEvent::Of(Key::Escape), KeyEvent::Of(Key::Enter),
                           KeyEvent::Of(Key::Down),   KeyEvent::Char(U' ')};
  h.Press(Key::Down);
  h.Press(Key::Down);
  const term::Screen before = h.Draw();
  const auto disk = node::ListDisk(td.path());
  for (const KeyEvent& k : keys) {
    h.Press(U'd');
    ASSERT_NE(Dialog(), nullptr);
    h.Press(k);
    EXPECT_EQ(h.ui->app->root(), h.ui->main) << term::KeyName(k);
    EXPECT_TRUE(h.ui->app->fullscreen());
    const term::Screen after = h.Draw();
    for (int y = 0; y < Harness::kHeight; ++y) {
      EXPECT_EQ(after.RowText(y), before.RowText(y)) << term::KeyName(k) << " row " << y;
    }
    EXPECT_EQ(h.ui->list->GetCurrentItem(), 2) << term::KeyName(k);
  }
  EXPECT_EQ(node::ListDisk(td.path()), disk);
}

// 'y': the entry is gone from disk and from the list; the selection stays
// in its row, or goes to the last row when it was the last.
TEST_F(DeleteDialogTest, YesDeletesAndKeepsThePosition) {
  h.Press(Key::Down);
  h.Press(U'd');
  h.Press(U'y');
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_FALSE(OnDisk("sub"));
  EXPECT_EQ(h.ui->err, "");
  ASSERT_EQ(h.ui->nodes.size(), 3u);
  EXPECT_EQ(h.ui->nodes[1].GetPath(), Path("note.txt"));
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
  ExpectAsScanned();
  std::string status = " Total Size = " + utils::FormatSize(h.manager->Root().GetSize()) +
                       " Items = 3 ---";
  EXPECT_EQ(h.Row(29).substr(0, status.size()), status);

  h.Press(Key::End);  // link, pointing at big.bin
  h.Press(U'd');
  h.Press(U'y');
  EXPECT_FALSE(OnDisk("link"));
  EXPECT_TRUE(OnDisk("big.bin"));
  ASSERT_EQ(h.ui->nodes.size(), 2u);
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
  EXPECT_EQ(h.Draw().At(1, 3).style.bg, term::Color::White);
  ExpectAsScanned();
}

TEST_F(DeleteDialogTest, NothingToAskAboutInAnEmptyDirectory) {
  h.Press(Key::Down);
  h.Press(Key::Right);
  h.Press(Key::Down);
  h.Press(Key::Right);  // sub/empty
  ASSERT_TRUE(h.ui->nodes.empty());
  const term::Screen before = h.Draw();
  h.Press(U'd');
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  const term::Screen after = h.Draw();
  for (int y = 0; y < Harness::kHeight; ++y) EXPECT_EQ(after.RowText(y), before.RowText(y));
  EXPECT_TRUE(OnDisk("sub/empty"));
}

// Refused at once, on the error line, with the rows and the selection as
// they were.
TEST_F(DeleteDialogTest, RefusedWithTheReason) {
  node::InTempWorkDir work;
  const auto disk = node::ListDisk(td.path());
  h.manager->SetReadOnly(true);
  h.Press(Key::Down);
  h.Press(U'd');
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_EQ(h.ui->err, node::kDeleteReadOnly);
  EXPECT_EQ(h.Row(28), BrowserRow(node::kDeleteReadOnly));
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);

  h.manager->SetReadOnly(false);
  h.Press(U'S');
  h.Press(U'L');
  h.Press(Key::Down);
  h.Press(U'd');
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_EQ(h.Row(28), BrowserRow(node::kDeleteFromSnapshot));
  EXPECT_EQ(node::ListDisk(td.path()), disk);
}

// Something made after the scan stays, and with it the directory: the
// reason goes on the error line, and the row shows what is left.
TEST_F(DeleteDialogTest, PartlyDeletedShowsWhatIsLeft) {
  h.Press(Key::Down);
  h.Press(U'd');
  td.File("sub/later", 5);
  h.Press(U'y');
  EXPECT_EQ(h.ui->err, "delete " + Path("sub") + ": it holds entries that were not scanned");
  EXPECT_EQ(h.Row(28), BrowserRow(h.ui->err));
  EXPECT_TRUE(OnDisk("sub/later"));
  EXPECT_FALSE(OnDisk("sub/inner.bin"));
  ASSERT_EQ(h.ui->nodes.size(), 4u);
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
  ExpectAsScanned();
}

// Keys typed before the question was shown do not answer it: neither those
// waiting in the terminal nor those held during a scan.
TEST_F(DeleteDialogTest, KeysTypedAheadDoNotConfirm) {
  h.terminal().PushKey(KeyEvent::Of(Key::Down));
  h.terminal().PushKey(KeyEvent::Char(U'd'));
  h.terminal().PushKey(KeyEvent::Char(U'y'));
  h.RunUntilIdle();
  ASSERT_NE(Dialog(), nullptr);  // still asking
  EXPECT_TRUE(OnDisk("sub"));

  h.Press(Key::Escape);
  // As if typed while the scan that 'f' starts runs.
  h.ui->heldKeys = {KeyEvent::Char(U'd'), KeyEvent::Char(U'y')};
  h.terminal().PushKey(KeyEvent::Char(U'f'));
  h.RunUntilIdle();
  EXPECT_TRUE(h.ui->heldKeys.empty());
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_TRUE(OnDisk("big.bin"));

  h.Press(U'd');
  h.Press(U'y');  // typed with the question on the screen
  EXPECT_FALSE(OnDisk("big.bin"));
}

}  // namespace
}  // namespace tarvex::tui
