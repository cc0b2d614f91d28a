// The browser beside a baseline: the change column, the gone rows, the
// order by growth ('G'), the status line and what 'a' says.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_tree.h"
#include "tui/code_points.h"
#include "tui/test_support.h"
#include "tui/ui.h"
#include "utils/progress_bar.h"
#include "utils/size_text.h"

namespace tarvex::tui {
namespace {

using term::Key;
using testing::BrowserRow;
using testing::Harness;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMay6 = 1714964400;  // 2024-05-06 03:00 UTC

class CompareTest : public ::testing::Test {
 protected:
  // Then: big 1 MiB, grow 100 KiB, shrink 300 KiB, same 5000 bytes, gone
  // 250 KiB, sub/a 10 KiB. Now: grow 600 KiB, shrink 100 KiB, gone is
  // gone, new 50 KiB, sub/b 4 KiB.
  void SetUp() override {
    td.File("big", 1024 * kKiB);
    td.File("grow", 100 * kKiB);
    td.File("shrink", 300 * kKiB);
    td.File("same", 5000);
    td.File("gone", 250 * kKiB);
    td.File("sub/a", 10 * kKiB);
    auto then = node::NewNodeManager();
    ASSERT_TRUE(then->SetRootPath(td.path()));
    ASSERT_TRUE(then->Scan().ok());
    baseline = out.path() + "/then.json.gz";
    ASSERT_TRUE(then->SaveToPath(baseline).ok());
    node::SetModified(baseline, kMay6);
    td.File("grow", 600 * kKiB);
    td.File("shrink", 100 * kKiB);
    std::filesystem::remove(td.path() + "/gone");
    td.File("new", 50 * kKiB);
    td.File("sub/b", 4 * kKiB);

    ASSERT_TRUE(h.manager->SetBaseline(baseline).ok());
    h.manager->SetRootPath(td.path());
    h.Build();
    h.ui->scanPath();
    ASSERT_EQ(h.ui->err, "");
  }

  // The row of `name` in the current directory, as the row format makes
  // it with the change column: icon, size, bar, change and path.
  std::string Row(const std::string& icon, const std::string& size, int64_t figure,
                  const std::string& change, const std::string& name) {
    const std::string bar =
        utils::FormatProgressBar(figure, h.ui->nodes.LargestSize(), 10, utils::EighthBlocks());
    return BrowserRow(icon + " " + PadLeft(size, 10) + " " + bar + " " + PadLeft(change, 11) + " " +
                      h.manager->GetCurrentNode().GetPath() + "/" + name);
  }
  std::string File(const std::string& name, int64_t size, const std::string& change) {
    return Row("📄", utils::FormatSize(size), size, change, name);
  }
  std::string Dir(const std::string& name) {
    const node::PathNode n = h.manager->GetCurrentNode().GetChild(td.path() + "/" + name);
    return Row("📁", utils::FormatSize(n.GetSize()), n.GetSize(),
               utils::ChangeText(h.manager->Change(n)), name);
  }
  std::string Gone(const std::string& name, const std::string& change) {
    return Row("📄", "gone", 0, change, name);
  }
  std::vector<std::string> Rows(size_t n) {
    term::Screen s = h.Draw();
    std::vector<std::string> rows;
    for (size_t i = 0; i < n; ++i) rows.push_back(s.RowText(2 + static_cast<int>(i)));
    return rows;
  }
  std::string Status() {
    std::string line = h.Draw().RowText(Harness::kHeight - 1);
    return line.substr(0, line.find(" --- Scaning time"));
  }

  node::TempDir td, out;
  node::InTimeZone utc{"UTC0"};
  std::string baseline;
  Harness h;
};

TEST_F(CompareTest, ChangeColumnAndGoneRows) {
  EXPECT_EQ(Rows(8), (std::vector<std::string>{
                         File("big", 1024 * kKiB, ""),
                         File("grow", 600 * kKiB, "+500.0 KiB"),
                         File("shrink", 100 * kKiB, "\u2212200.0 KiB"),
                         File("new", 50 * kKiB, "new"),
                         Dir("sub"),
                         File("same", 5000, ""),
                         Gone("gone", "\u2212250.0 KiB"),
                         BrowserRow(""),
                     }));
  const node::PathNode top = h.manager->Root();
  EXPECT_EQ(Status(), " Total Size = " + utils::FormatSize(top.GetSize()) + " Change = " +
                          utils::ChangeText(h.manager->Change(top)) +
                          " since 2024-05-06 03:00 Items = " + std::to_string(top.GetCount() - 1));
  EXPECT_EQ(h.manager->Change(top) - h.manager->Change(top.GetChild(td.path() + "/sub")),
            (500 - 200 + 50 - 250) * kKiB);

  // A gone row cannot be entered; a directory can, with its own change.
  h.Press(Key::End);
  h.Press(Key::Right);
  EXPECT_EQ(h.ui->err, node::kGoneEntry);
  h.Press(Key::Down);
  h.Press(Key::Down);
  h.Press(Key::Down);
  h.Press(Key::Down);
  h.Press(Key::Right);
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), td.path() + "/sub");
  EXPECT_EQ(Rows(2), (std::vector<std::string>{File("a", 10 * kKiB, ""),
                                               File("b", 4 * kKiB, "new")}));
  EXPECT_EQ(Status().substr(0, Status().find(" since")),
            " Total Size = " + utils::FormatSize(h.manager->GetCurrentNode().GetSize()) +
                " Change = " + utils::ChangeText(h.manager->Change(h.manager->GetCurrentNode())));
}

TEST_F(CompareTest, GrowthOrderAndBack) {
  const std::vector<std::string> by_size = Rows(7);
  h.Press(U'G');
  EXPECT_EQ(h.ui->err, "");
  // Largest increase first; the unchanged by path, greater first.
  EXPECT_EQ(Rows(7), (std::vector<std::string>{
                         File("grow", 600 * kKiB, "+500.0 KiB"),
                         File("new", 50 * kKiB, "new"),
                         Dir("sub"),
                         File("same", 5000, ""),
                         File("big", 1024 * kKiB, ""),
                         File("shrink", 100 * kKiB, "\u2212200.0 KiB"),
                         Gone("gone", "\u2212250.0 KiB"),
                     }));
  h.Press(U'G');
  EXPECT_EQ(Rows(7), by_size);
  // Like 'n' and 'C', it stays through moves, and another order replaces it.
  h.Press(U'G');
  h.Press(U'n');
  EXPECT_EQ(h.ui->nodes[0].GetPath(), td.path() + "/big");
  h.Press(U'n');
  EXPECT_EQ(Rows(7), by_size);
}

// Disk usage has no figure then: the changes stay apparent, and the error
// line says so.
TEST_F(CompareTest, DiskUsageKeepsApparentChanges) {
  h.Press(U'a');
  EXPECT_EQ(h.ui->err, kNoDiskUsageInBaseline);
  EXPECT_TRUE(h.ui->showingDiskUsage());
  // Sparse files take next to nothing on disk: the rows are in another
  // order, the change of each the same.
  bool seen = false;
  for (const std::string& row : Rows(7)) {
    if (row.find(td.path() + "/grow ") == std::string::npos) continue;
    EXPECT_NE(row.find(" +500.0 KiB " + td.path()), std::string::npos) << row;
    seen = true;
  }
  EXPECT_TRUE(seen);
  EXPECT_NE(Status().find("Disk Usage = "), std::string::npos);
  EXPECT_NE(Status().find(" Change = " + utils::ChangeText(h.manager->Change(h.manager->Root()))),
            std::string::npos);
}

// --disk-usage beside --compare says so from the start.
TEST_F(CompareTest, DiskUsageFromTheStart) {
  StartOptions start;
  start.disk_usage = true;
  auto ui = PrepareMain(*h.manager, std::make_unique<term::MemoryTerminal>(80, 24), start);
  EXPECT_EQ(ui->err, kNoDiskUsageInBaseline);
  auto plain = node::NewNodeManager();
  plain->SetRootPath(td.path());
  EXPECT_EQ(PrepareMain(*plain, std::make_unique<term::MemoryTerminal>(80, 24), start)->err, "");
}

// 'L' compares the loaded tree with the baseline read again; when that
// fails, the changes go and the error line says why.
TEST_F(CompareTest, LoadsReadTheBaselineAgain) {
  node::InTempWorkDir work;
  h.Press(U'S');
  h.Press(U'L');
  EXPECT_EQ(h.ui->err, "");
  EXPECT_NE(h.Draw().RowText(3).find("+500.0 KiB"), std::string::npos) << h.Draw().RowText(3);
  std::filesystem::remove(baseline);
  h.Press(U'L');
  EXPECT_EQ(h.ui->err, "no comparison with the baseline any more: open " + baseline +
                           ": No such file or directory");
  EXPECT_FALSE(h.manager->HasBaseline());
  EXPECT_EQ(h.Draw().RowText(2), BrowserRow("📄    1.0 MiB " +
                                            utils::FormatProgressBar(1, 1, 10, utils::EighthBlocks()) +
                                            " " + td.path() + "/big"));
}

// Without a baseline 'G' changes nothing but the error line.
TEST(CompareWithoutBaselineTest, GrowthOrderIsRefused) {
  node::TempDir td;
  testing::MakeTree(td);
  Harness h;
  h.manager->SetRootPath(td.path());
  h.Build();
  h.ui->scanPath();
  term::Screen before = h.Draw();
  h.Press(U'G');
  EXPECT_EQ(h.ui->err, kNoBaseline);
  term::Screen after = h.Draw();
  for (int y = 0; y < Harness::kHeight - 2; ++y) EXPECT_EQ(after.RowText(y), before.RowText(y)) << y;
}

}  // namespace
}  // namespace tarvex::tui
