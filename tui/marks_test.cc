// Marks on the browser ('x', 'X'), the status line that counts them, and
// 'd' about all of them at once: the question, 'y' and 't'.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "term/text.h"
#include "tui/delete_dialog.h"
#include "tui/test_support.h"
#include "tui/ui.h"
#include "utils/size_text.h"

namespace tarvex::tui {
namespace {

using term::Key;
using testing::BrowserRow;

// `row` without the blanks at its end.
std::string Trim(const std::string& row) { return row.substr(0, row.find_last_not_of(' ') + 1); }

// `text` followed by spaces up to `columns` columns.
std::string Pad(const std::string& text, int columns) {
  return text + std::string(static_cast<size_t>(columns - term::DisplayWidth(text)), ' ');
}

struct MarkedTextCase {
  const char* name;
  int64_t marks;
  int64_t size;
  bool on_disk;
  int64_t count;
  std::vector<std::string> paths;
  int width;
  std::vector<std::string> lines;
};
void PrintTo(const MarkedTextCase& c, std::ostream* os) { *os << c.name; }

class MarkedDeleteTextTest : public ::testing::TestWithParam<MarkedTextCase> {};

TEST_P(MarkedDeleteTextTest, Lines) {
  const MarkedTextCase& c = GetParam();
  std::string want;
  for (const std::string& line : c.lines) want += Pad(line, c.width) + "\n";
  want.pop_back();
  EXPECT_EQ(MarkedDeleteText(c.marks, c.size, c.on_disk, c.count, c.paths, c.width), want);
}

const std::string kQuestion = kDeleteQuestion;

INSTANTIATE_TEST_SUITE_P(
    Table, MarkedDeleteTextTest,
    ::testing::Values(
        MarkedTextCase{"Two",
                       2,
                       1536,
                       false,
                       9,
                       {"/a/b", "/c"},
                       40,
                       {"2 marked", "Size:  1.5 KiB", "Items: 9", "/a/b", "/c", "", kQuestion}},
        // More paths than are listed, one too long for the box, disk usage.
        MarkedTextCase{"Many",
                       9,
                       8192,
                       true,
                       7,
                       {"/1", "/2", "/0123456789/abcdefghij/0123456789/KLMNOPQRST", "/4", "/5",
                        "/6", "/7"},
                       40,
                       {"9 marked", "Size:  8.0 KiB on disk", "Items: 7", "/1", "/2",
                        "/0123456789/abcdefg…123456789/KLMNOPQRST", "/4", "/5", "… 2 more", "",
                        kQuestion}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Rows at the top: 0 big.bin, 1 sub, 2 note.txt, 3 link; in sub:
// 0 inner.bin, 1 empty.
class MarksTest : public testing::ScannedTreeTest {
 protected:
  std::string Status() { return h.Row(29); }
  // What the status line ends with for `n` marks of `size` bytes.
  static std::string Tail(int n, int64_t size) {
    return " --- " + std::to_string(n) + " marked, " + utils::SizeText(size);
  }
  bool OnDisk(const std::string& rel) const {
    struct stat st;
    return lstat(Path(rel).c_str(), &st) == 0;
  }
};

// 'x' marks the selected row and selects the next; the mark takes the
// icon's two columns in the accent colours and shifts nothing; 'x' again
// unmarks; on the last row the selection stays.
TEST_F(MarksTest, XMarksAndMovesDown) {
  const term::Screen before = h.Draw();
  h.Press(U'x');
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
  term::Screen s = h.Draw();
  const std::string big = before.RowText(2);
  // " 📄 ..." becomes " * ...": the emoji's four bytes give way to "* ".
  EXPECT_EQ(s.RowText(2), " * " + big.substr(1 + std::string("📄").size()));
  EXPECT_EQ(term::DisplayWidth(s.RowText(2)), term::DisplayWidth(big));
  for (int x : {1, 2}) EXPECT_EQ(s.At(x, 2).style, term::List::kAccentStyle) << x;
  EXPECT_EQ(s.At(3, 2).style, term::List::kItemStyle);
  EXPECT_EQ(s.At(1, 3).style, term::List::kSelectedStyle);  // sub, selected, unmarked
  for (int y = 3; y < 29; ++y) EXPECT_EQ(s.RowText(y), before.RowText(y)) << y;
  EXPECT_EQ(Trim(Status()), Trim(before.RowText(29)) + Tail(1, 1 << 20));
  h.Press(Key::Up);
  h.Press(U'x');  // big.bin again: unmarked
  EXPECT_FALSE(h.manager->HasMarks());
  EXPECT_EQ(h.Draw().RowText(29), before.RowText(29));
  h.Press(Key::End);
  h.Press(U'x');
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 3);
  EXPECT_EQ(h.Draw().At(1, 5).style, term::List::kAccentStyle);
}

// Marks across directories hold through moves, 'a' and the orders; the
// status line counts an entry inside a marked directory once; 'X' clears
// them all.
TEST_F(MarksTest, HoldAcrossMovesAndCountOnce) {
  h.Press(Key::Down);
  h.Press(U'x');  // sub
  h.Press(Key::Up);
  h.Press(Key::Right);  // into sub
  h.Press(U'x');        // sub/inner.bin, inside the marked sub
  h.Press(Key::Left);
  h.Press(U'n');
  h.Press(U'a');
  h.Press(U'a');
  h.Press(U'C');
  h.Press(U'C');
  EXPECT_TRUE(h.manager->Marked(h.ui->nodes[1]));
  EXPECT_EQ(h.ui->nodes[1].GetPath(), Path("sub"));
  EXPECT_TRUE(Trim(Status()).ends_with(Tail(2, h.ui->nodes[1].GetSize()))) << Status();
  h.Press(U'X');
  EXPECT_FALSE(h.manager->HasMarks());
  EXPECT_EQ(Status().find(" marked, "), std::string::npos);
}

// 'd' with marks asks about all of them, each entry once; 'y' deletes
// them all, wherever they are.
TEST_F(MarksTest, DeleteAskedOnceForAll) {
  h.Press(Key::Down);
  h.Press(Key::Right);
  h.Press(U'x');  // sub/inner.bin
  h.Press(Key::Left);
  h.Press(Key::End);
  h.Press(U'x');  // link
  h.Press(Key::Home);
  h.Press(U'd');
  auto dialog = std::dynamic_pointer_cast<DeleteDialog>(h.ui->app->root());
  ASSERT_NE(dialog, nullptr);
  h.Draw();
  EXPECT_EQ(dialog->text(), MarkedDeleteText(2, (1 << 19) + 7, false, 2,
                                             {Path("link"), Path("sub/inner.bin")}, 40));
  h.Press(U'n');
  EXPECT_TRUE(OnDisk("link"));
  EXPECT_TRUE(h.manager->HasMarks());
  h.Press(U'd');
  h.Press(U'y');
  EXPECT_EQ(h.ui->err, "");
  EXPECT_FALSE(OnDisk("link"));
  EXPECT_FALSE(OnDisk("sub/inner.bin"));
  EXPECT_TRUE(OnDisk("big.bin"));
  EXPECT_FALSE(h.manager->HasMarks());
  EXPECT_EQ(h.ui->nodes.size(), 3u);
}

// 't' moves the selected entry (no marks) to the trash.
TEST_F(MarksTest, TMovesToTheTrash) {
  node::TempDir home;
  h.manager->SetTrashSettings({home.path() + "/Trash", getuid(), nullptr});
  h.Press(Key::Down);
  h.Press(Key::Down);
  h.Press(U'd');
  h.Press(U't');
  EXPECT_EQ(h.ui->err, "");
  EXPECT_FALSE(OnDisk("note.txt"));
  EXPECT_EQ(node::ListDisk(home.path() + "/Trash/files"),
            (std::map<std::string, std::string>{{"note.txt", "f 20000"}}));
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 2);
  EXPECT_EQ(h.ui->nodes[2].GetPath(), Path("link"));
}

}  // namespace
}  // namespace tarvex::tui
