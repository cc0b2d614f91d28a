// The browser screen as drawn: layout, rows, lines and colours.
#include "tui/ui.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "utils/size_text.h"
#include "utils/progress_bar.h"
#include "term/color.h"
#include "tui/duration_text.h"
#include "tui/test_support.h"

namespace tarvex::tui {
namespace {

using term::Color;
using term::Key;
using term::Style;
using testing::BrowserRow;
using testing::Harness;

const Style kWhite{Color::White, Color::Black, term::Attr::None};
const Style kGrey{Color::Grey, Color::Black, term::Attr::None};
const Style kSelected{Color::Black, Color::White, term::Attr::None};

class BrowserScreenTest : public testing::ScannedTreeTest {
 protected:
};

TEST_F(BrowserScreenTest, NothingBeforeTheFirstRender) {
  Harness fresh;
  fresh.Build();
  EXPECT_TRUE(fresh.ui->nodes.empty());
  EXPECT_EQ(fresh.ui->list->ItemCount(), 0);
  EXPECT_EQ(fresh.ui->inputPath, nullptr);
  EXPECT_EQ(fresh.ui->app->root(), fresh.ui->main);
  EXPECT_TRUE(fresh.ui->app->fullscreen());
  term::Screen s = fresh.Draw();
  for (int y = 0; y < Harness::kHeight; ++y) EXPECT_EQ(s.RowText(y), std::string(120, ' '));
}

TEST_F(BrowserScreenTest, LayoutAt120x30) {
  term::Screen s = h.Draw();
  // The root's own length and that of sub depend on the file system, but not
  // enough to change the root's total as shown.
  int64_t root_size = td.StatSize("") + (1 << 20) + (1 << 19) + 20000 + td.StatSize("link");
  ASSERT_EQ(utils::FormatSize(root_size), "   1.5 MiB");
  int64_t sub_size = (1 << 19) + td.StatSize("sub");
  std::string sub_row = "📁 " + utils::FormatSize(sub_size) + " " +
                        utils::FormatProgressBar(sub_size, 1 << 20, 10, utils::EighthBlocks()) +
                        " " + Path("sub");
  std::string first_row = "📄    1.0 MiB [██████████] " + Path("big.bin");

  EXPECT_EQ(s.RowText(0), BrowserRow(kTitleLine));
  EXPECT_EQ(s.RowText(1), BrowserRow("--- " + td.path()));
  EXPECT_EQ(s.RowText(2), BrowserRow(first_row));
  EXPECT_EQ(s.RowText(3), BrowserRow(sub_row));
  EXPECT_EQ(s.RowText(4), BrowserRow("📄   19.5 KiB [▎         ] " + Path("note.txt")));
  EXPECT_EQ(s.RowText(5), BrowserRow("❓      7.0 B [▏         ] " + Path("link")));
  for (int y = 6; y <= 27; ++y) EXPECT_EQ(s.RowText(y), std::string(120, ' ')) << "row " << y;
  EXPECT_EQ(s.RowText(28), std::string(120, ' '));  // the error line, empty so far
  EXPECT_EQ(s.RowText(29), BrowserRow("Total Size =    1.5 MiB Items = 6 --- Scaning time = " +
                                      DurationText(h.manager->GetScanTime())));

  // Black everywhere but under the selected row's text, which is black on
  // white; the lines and the other rows white on black.
  int selected_width = term::DisplayWidth(first_row);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 120; ++x) {
      bool highlighted = y == 2 && x >= 1 && x < 1 + selected_width;
      ASSERT_EQ(s.At(x, y).style.bg, highlighted ? Color::White : Color::Black) << x << "," << y;
      if (highlighted) {
        ASSERT_EQ(s.At(x, y).style, kSelected) << x;
      }
    }
  }
  EXPECT_EQ(s.At(1, 0).style, kWhite);
  EXPECT_EQ(s.At(1, 1).style, kWhite);
  EXPECT_EQ(s.At(1, 3).style, kWhite);
  EXPECT_EQ(s.At(1, 29).style, kWhite);
  // The icon takes two cells: the size text starts in column 4.
  EXPECT_EQ(s.At(1, 2).text, "📄");
  EXPECT_TRUE(s.At(2, 2).continuation);
  EXPECT_EQ(s.At(4, 2).text, " ");
  EXPECT_EQ(s.At(7, 2).text, "1");
  EXPECT_EQ(s.cursor(), std::nullopt);
}

TEST_F(BrowserScreenTest, ItemsMatchNodesOneToOne) {
  ASSERT_EQ(h.ui->nodes.size(), 4u);
  ASSERT_EQ(h.ui->list->ItemCount(), 4);
  const char* order[] = {"big.bin", "sub", "note.txt", "link"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(h.ui->nodes[static_cast<std::size_t>(i)].GetPath(), Path(order[i]));
    const std::string& item = h.ui->list->ItemText(i);
    EXPECT_EQ(item.back(), '\n');
    EXPECT_NE(item.find(" " + Path(order[i]) + "\n"), std::string::npos) << item;
  }
}

TEST_F(BrowserScreenTest, ErrorLineIsGreyAboveTheStatusLine) {
  h.ui->err = "something failed";
  h.ui->renderList();
  term::Screen s = h.Draw();
  EXPECT_EQ(s.RowText(28), BrowserRow("something failed"));
  EXPECT_EQ(s.At(1, 28).style, kGrey);
  EXPECT_EQ(s.At(0, 28).style.bg, Color::Black);
}

TEST_F(BrowserScreenTest, LongPathIsCutAtTheRightMargin) {
  std::string name(200, 'x');
  td.File(name, 1 << 21);  // the largest: first row, selected
  h.ui->scanPath();
  term::Screen s = h.Draw();
  std::string row = s.RowText(2);
  EXPECT_EQ(row.substr(0, 1), " ");
  EXPECT_EQ(s.At(118, 2).text, "x");
  EXPECT_EQ(s.At(118, 2).style, kSelected);
  EXPECT_EQ(s.At(119, 2).text, " ");  // the right margin
  EXPECT_EQ(s.At(119, 2).style.bg, Color::Black);
}

TEST_F(BrowserScreenTest, TwoColumnsShowOnlyTheBackground) {
  term::Screen s = h.Draw(2, 10);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(s.RowText(y), "  ");
    EXPECT_EQ(s.At(0, y).style.bg, Color::Black);
  }
}

TEST_F(BrowserScreenTest, RenderStartsAgainAtTheTop) {
  for (int i = 0; i < 40; ++i) td.File("many/f" + std::to_string(i), 1000 + i);
  h.ui->scanPath();
  // Into "many", wherever its size puts it, then far down.
  for (std::size_t i = 0; i < h.ui->nodes.size(); ++i) {
    if (h.ui->nodes[i].GetPath() == Path("many")) h.ui->list->SetCurrentItem(static_cast<int>(i));
  }
  h.Press(Key::Right);
  ASSERT_EQ(h.ui->nodes.size(), 40u);
  h.Press(Key::End);
  h.Draw();
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 39);
  EXPECT_GT(h.ui->list->GetOffset(), 0);
  h.ui->renderList();
  EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
  EXPECT_EQ(h.ui->list->GetOffset(), 0);
  EXPECT_EQ(h.Row(2), BrowserRow("📄    1.0 KiB [██████████] " + Path("many/f39")));
}

TEST_F(BrowserScreenTest, EmptyDirectoryAndCountZero) {
  node::TempDir empty;
  Harness e;
  e.manager->SetRootPath(empty.path());
  e.Build();
  e.ui->scanPath();
  term::Screen s = e.Draw();
  for (int y = 2; y <= 28; ++y) EXPECT_EQ(s.RowText(y), std::string(120, ' '));
  std::string want = " Total Size = " + utils::FormatSize(empty.StatSize("")) + " Items = 0 ---";
  EXPECT_EQ(s.RowText(29).substr(0, want.size()), want);

  // A failed scan of a tree never scanned leaves the root's count at 0.
  Harness never;
  never.Build();
  never.ui->scanPath();
  EXPECT_EQ(never.ui->err, "root path not vaild");
  EXPECT_EQ(never.Row(29), BrowserRow("Total Size =      0.0 B Items = -1 --- Scaning time = 0s"));
  EXPECT_EQ(never.Row(28), BrowserRow("root path not vaild"));
  EXPECT_EQ(never.Row(1), BrowserRow("--- "));
}

// Names reach the screen literally: no style tags, no control sequences.
TEST_F(BrowserScreenTest, NamesAreDrawnLiterally) {
  td.File("[red]x\x1b[31my\n", 1 << 21);
  h.ui->scanPath();
  EXPECT_EQ(h.Row(2), BrowserRow("📄    2.0 MiB [██████████] " + Path("[red]x␛[31my␊")));
}

// Kinds that a scan never leaves but a snapshot may carry: no icon, so the
// row starts with the space after it; and bars all empty when every size is 0.
TEST(BrowserSnapshotKinds, UnknownKindsHaveNoIconAndZeroSizesEmptyBars) {
  node::InTempWorkDir work;
  std::string json =
      R"({"path":"top","children":{)"
      R"("top/a":{"path":"top/a","children":{},"count":1,"type":3,"size":0},)"
      R"("top/b":{"path":"top/b","children":{},"count":1,"type":7,"size":0},)"
      R"("top/c":{"path":"top/c","children":{},"count":1,"type":1,"size":0}},)"
      R"("count":4,"type":0,"size":0})";
  node::Tree tree;
  node::PathNode saved = node::NewPathNode(tree, "");
  ASSERT_TRUE(saved.UnmarshalJSON(json).ok());
  ASSERT_TRUE(saved.ToJSON(node::kSnapshotFile, node::StoreGzip).ok());
  Harness h;
  h.Build();
  h.ui->renderList();
  h.Press(U'L');
  EXPECT_EQ(h.ui->err, "");
  term::Screen s = h.Draw();
  EXPECT_EQ(s.RowText(1), BrowserRow("--- top"));
  EXPECT_EQ(s.RowText(2), BrowserRow("📄      0.0 B [          ] top/c"));
  EXPECT_EQ(s.RowText(3), BrowserRow("      0.0 B [          ] top/b"));
  EXPECT_EQ(s.RowText(4), BrowserRow("      0.0 B [          ] top/a"));
  EXPECT_EQ(s.RowText(29), BrowserRow("Total Size =      0.0 B Items = 3 --- Scaning time = 0s"));
}

// Figures at the 64-bit limits, as a snapshot may hold them: the status
// line and the bars are held there too instead of overflowing. A negative
// size or count, which no tree holds, refuses the whole snapshot.
TEST(BrowserSnapshotKinds, FiguresAtTheLimits) {
  struct Case {
    const char* name;
    std::string children;  // members of the top's "children"
    std::string count;     // the top's
    std::vector<std::string> rows;
    std::string status;
    std::string err;
  };
  auto file = [](const std::string& name, const std::string& size) {
    return "\"top/" + name + R"(":{"path":"top/)" + name + R"(","count":1,"type":1,"size":)" + size + "}";
  };
  const std::string kMax = "9223372036854775807", kMin = "-9223372036854775808";
  const std::string before = "Total Size =      0.0 B Items = -1 --- Scaning time = 0s";
  const Case cases[] = {
      {"count at the upper limit", file("f", kMax), kMax,
       {BrowserRow("📄    8.0 EiB [██████████] top/f")},
       "Total Size =    8.0 EiB Items = 9223372036854775806 --- Scaning time = 0s", ""},
      {"sizes at both ends", file("f", kMax) + "," + file("g", "0"), "3",
       {BrowserRow("📄    8.0 EiB [██████████] top/f"), BrowserRow("📄      0.0 B [          ] top/g")},
       "Total Size =    8.0 EiB Items = 2 --- Scaning time = 0s", ""},
      {"a negative count", file("f", kMax), kMin, {}, before, R"(json: member "count" is negative)"},
      {"a negative size", file("a", "-1") + "," + file("b", "-500000000000000000"), "3", {}, before,
       R"(json: member "size" is negative)"},
  };
  for (const Case& c : cases) {
    node::InTempWorkDir work;
    const std::string json = R"({"path":"top","children":{)" + c.children + R"(},"count":)" + c.count +
                             R"(,"type":0,"size":)" + kMax + "}";
    node::WriteFile(node::kSnapshotFile, node::Gzip(json));
    Harness h;
    h.Build();
    h.ui->renderList();
    h.Press(U'L');
    EXPECT_EQ(h.ui->err, c.err) << c.name;
    term::Screen s = h.Draw();
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(s.RowText(2 + static_cast<int>(i)), c.rows[i]) << c.name;
    }
    if (c.rows.empty()) {
      EXPECT_EQ(s.RowText(2), BrowserRow("")) << c.name;
    }
    EXPECT_EQ(s.RowText(29), BrowserRow(c.status)) << c.name;
  }
}

// A figure outside the range of the largest, as only a tree made in memory
// can hold now, still draws a bar of exactly ten cells.
TEST(BrowserSnapshotKinds, BarsNeverLeaveTheirColumn) {
  node::Tree tree;
  node::PathNode top = node::NewPathNode(tree, "top");
  tree.SetFigures(top.id(), node::NodeDir, 100, 3);
  for (auto [name, size] : {std::pair{"top/a", int64_t{100}}, std::pair{"top/b", int64_t{-500000000000}}}) {
    node::PathNode child = node::NewPathNode(tree, name);
    tree.SetFigures(child.id(), node::NodeFile, size, 1);
    top.linkChild(child);
  }
  Harness h;
  h.manager->ReplaceTree(std::move(tree));
  h.Build();
  h.ui->renderList();
  EXPECT_EQ(h.Row(2), BrowserRow("📄    100.0 B [██████████] top/a"));
  EXPECT_EQ(h.Row(3), BrowserRow("📄 -500000000000.0 B [          ] top/b"));
}

// Two sparse files of 2^63 - 1 bytes, which any user can make: the total
// is held at 8.0 EiB instead of turning negative or wrapping round.
TEST(BrowserScannedLimits, TwoFilesOfTheLargestSize) {
  node::TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  tmpfs.dir().File("f", INT64_MAX);
  tmpfs.dir().File("g", INT64_MAX);
  Harness h;
  h.manager->SetRootPath(tmpfs.path());
  h.Build();
  h.ui->scanPath();
  EXPECT_EQ(h.Row(2), BrowserRow("📄    8.0 EiB [██████████] " + tmpfs.path() + "/g"));
  EXPECT_EQ(h.Row(3), BrowserRow("📄    8.0 EiB [██████████] " + tmpfs.path() + "/f"));
  const std::string want = " Total Size =    8.0 EiB Items = 2 --- Scaning time = ";
  EXPECT_EQ(h.Row(29).substr(0, want.size()), want);
  EXPECT_EQ(h.ui->err, "");
}

// A scan that succeeds but could not read some entries says how many, on
// the error line: the first scan, one from the path input, and 'f'. Run
// without root's privileges, which read everything.
TEST(BrowserScanNotices, EntriesThatCouldNotBeRead) {
  node::TempDir td;
  td.File("file", 100);
  td.File("noexec/a", 1);  // listable, but its entries' status cannot be read
  td.File("noexec/b", 2);
  td.Dir("locked");        // cannot be listed
  ASSERT_EQ(chmod(td.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((td.path() + "/noexec").c_str(), 0444), 0);
  ASSERT_EQ(chmod((td.path() + "/locked").c_str(), 0), 0);
  const std::string said = node::RunAsNobody([&] {
    std::string out;
    {
      Harness h;  // started with the directory
      h.manager->SetRootPath(td.path());
      h.Prepare();
      (void)h.ui->app->Run();  // ends for want of input
      out += "start-up: " + h.ui->err + "\n";
      // 'f' in the directory whose entries cannot be read.
      if (!h.manager->GoIn(td.path() + "/noexec").ok()) return out + "cannot go in";
      h.Press(U'f');
      out += "f: " + h.ui->err + "|" + h.Row(28) + "|\n";
    }
    {
      Harness h;  // the path typed in
      h.Prepare();
      for (char c : td.path()) h.terminal().PushKey(term::KeyEvent::Char(static_cast<char32_t>(c)));
      h.terminal().PushKey(term::KeyEvent::Of(Key::Enter));
      (void)h.ui->app->Run();  // ends for want of input
      out += "input: " + h.ui->err + "\n";
    }
    return out;
  });
  EXPECT_EQ(said, "start-up: 3 entries could not be read\n"
                  "f: 2 entries could not be read|" + BrowserRow("2 entries could not be read") + "|\n"
                  "input: 3 entries could not be read\n");
}

}  // namespace
}  // namespace tarvex::tui
