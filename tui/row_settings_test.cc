// The settings of the browser's rows: 'a' (disk usage), 'c' (the item-count
// column), 'n' and 'C' (the orders by path and by item count).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "utils/size_text.h"
#include "tree/tree.h"
#include "tui/code_points.h"
#include "tui/test_support.h"
#include "tui/ui.h"
#include "utils/progress_bar.h"

namespace tarvex::tui {
namespace {

using term::Key;
using testing::BrowserRow;
using testing::Harness;

// A file of `bytes` bytes of content, parents included.
void Written(node::TempDir& td, const std::string& rel, size_t bytes) {
  td.Dir(rel.substr(0, rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/')));
  std::ofstream(td.path() + "/" + rel) << std::string(bytes, 'x');
}

// sparse        1 GiB long, next to nothing on disk
// top.txt       200000 bytes
// a/b/linked    70000 bytes, with a second name a/b/again
// c/third       a third name of a/b/linked
// c/plain       5000 bytes
void MakeLinkedTree(node::TempDir& td) {
  td.File("sparse", int64_t{1} << 30);
  Written(td, "top.txt", 200000);
  Written(td, "a/b/linked", 70000);
  Written(td, "c/plain", 5000);
  ASSERT_EQ(link((td.path() + "/a/b/linked").c_str(), (td.path() + "/a/b/again").c_str()), 0);
  ASSERT_EQ(link((td.path() + "/a/b/linked").c_str(), (td.path() + "/c/third").c_str()), 0);
}

class RowSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeLinkedTree(td);
    h.manager->SetRootPath(td.path());
    h.Build();
    h.ui->scanPath();
  }
  std::string Path(const std::string& name) const { return td.path() + "/" + name; }

  // The row the browser shows for `n`, as the row format makes it: the
  // icon, the size, the bar relative to `largest` and, with the count
  // column, the entries below a directory, right-aligned in ten columns.
  static std::string RowOf(PathNode n, int64_t figure, int64_t largest, bool counts) {
    static const std::map<node::PathNodeType, std::string> icons = {
        {node::NodeDir, "📁"}, {node::NodeFile, "📄"}, {node::NodeOther, "❓"}};
    std::string row = icons.at(n.GetType()) + " " + utils::FormatSize(figure) + " " +
                      utils::FormatProgressBar(figure, largest, 10, utils::EighthBlocks()) + " ";
    if (counts) {
      std::string count = n.GetType() == node::NodeDir ? std::to_string(n.GetCount() - 1) : "";
      row += std::string(10 - count.size(), ' ') + count + " ";
    }
    return row + n.GetPath();
  }

  // The rows and the status line of the current directory: `names` in
  // that order, or, when empty, in the order of their disk usage as du
  // reports it (the greater path first among equals).
  std::vector<std::string> Expected(std::vector<std::string> names, bool disk, bool counts) {
    const PathNode dir = h.manager->GetCurrentNode();
    std::map<std::string, int64_t> figure;
    std::map<std::string, PathNode> node;
    for (PathNode c : dir.GetChildren()) {
      std::string name = c.GetPath().substr(dir.GetPath().size() + 1);
      figure[name] = disk ? node::Du(c.GetPath()) : c.GetSize();
      node[name] = c;
      if (disk) {
        EXPECT_EQ(c.GetDiskUsage(), figure[name]) << name;
      }
    }
    if (names.empty()) {
      for (const auto& [name, f] : figure) names.push_back(name);
      std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
        return figure[x] != figure[y] ? figure[x] > figure[y] : x > y;
      });
    }
    int64_t largest = 0;
    for (const auto& [name, f] : figure) largest = std::max(largest, f);
    std::vector<std::string> rows;
    for (const std::string& name : names) {
      rows.push_back(BrowserRow(RowOf(node.at(name), figure[name], largest, counts)));
    }
    const int64_t total = disk ? node::Du(dir.GetPath()) : dir.GetSize();
    rows.push_back(" " + std::string(disk ? "Disk Usage = " : "Total Size = ") +
                   utils::FormatSize(total) + " Items = " + std::to_string(dir.GetCount() - 1) +
                   " --- Scaning time = ");
    return rows;
  }

  // The rows drawn from row 2 on, and the status line up to its scan time.
  std::vector<std::string> Shown(size_t rows) {
    term::Screen s = h.Draw();
    std::vector<std::string> out;
    for (size_t i = 0; i < rows; ++i) out.push_back(s.RowText(2 + static_cast<int>(i)));
    std::string status = s.RowText(29);
    out.push_back(status.substr(0, status.find("Scaning time = ") + 15));
    return out;
  }

  node::TempDir td;
  Harness h;
};

struct SettingsCase {
  const char* name;
  std::u32string keys;
  std::vector<std::string> order;  // empty: by disk usage
  bool disk;
  bool counts;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class RowSettingsTable : public RowSettingsTest,
                         public ::testing::WithParamInterface<SettingsCase> {};

const std::vector<std::string> kBySize = {"sparse", "top.txt", "a", "c"};
const std::vector<std::string> kByPath = {"a", "c", "sparse", "top.txt"};
const std::vector<std::string> kByCount = {"a", "c", "top.txt", "sparse"};

TEST_P(RowSettingsTable, RowsAndStatusLine) {
  const SettingsCase& c = GetParam();
  term::Screen before = h.Draw();
  h.Press(Key::Down);
  for (char32_t k : c.keys) h.Press(k);
  EXPECT_EQ(Shown(4), Expected(c.order, c.disk, c.counts));
  // Each key renders the rows again, from the first.
  EXPECT_EQ(h.ui->list->GetCurrentItem(), c.keys.empty() ? 1 : 0);
  EXPECT_EQ(h.ui->err, "");
  // Switched back, the screen is the one before, byte for byte.
  if (!c.disk && !c.counts && c.order == kBySize) {
    term::Screen after = h.Draw();
    for (int y = 0; y < Harness::kHeight; ++y) EXPECT_EQ(after.RowText(y), before.RowText(y)) << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowSettingsTable,
    ::testing::Values(SettingsCase{"Default", U"", kBySize, false, false},
                      SettingsCase{"DiskUsage", U"a", {}, true, false},
                      SettingsCase{"DiskUsageTwice", U"aa", kBySize, false, false},
                      SettingsCase{"Counts", U"c", kBySize, false, true},
                      SettingsCase{"CountsTwice", U"cc", kBySize, false, false},
                      SettingsCase{"ByPath", U"n", kByPath, false, false},
                      SettingsCase{"ByPathTwice", U"nn", kBySize, false, false},
                      SettingsCase{"ByCount", U"C", kByCount, false, false},
                      SettingsCase{"ByCountTwice", U"CC", kBySize, false, false},
                      SettingsCase{"PathThenCount", U"nC", kByCount, false, false},
                      SettingsCase{"CountThenPath", U"Cn", kByPath, false, false},
                      SettingsCase{"AllAtOnce", U"acn", kByPath, true, true}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The sparse file takes its length in apparent size and next to nothing on
// disk; the file with three names counts three times apparent, once on disk.
TEST_F(RowSettingsTest, DiskUsageOfTheSparseAndLinkedFiles) {
  const int64_t apparent = h.manager->Root().GetSize();
  h.Press(U'a');
  EXPECT_EQ(h.ui->nodes[0].GetPath(), Path("top.txt"));
  EXPECT_EQ(h.ui->nodes[h.ui->nodes.size() - 1].GetPath(), Path("sparse"));
  EXPECT_EQ(h.manager->Root().GetDiskUsage(), node::Du(td.path()));
  EXPECT_GE(apparent, (int64_t{1} << 30) + 200000 + 3 * 70000 + 5000);
  EXPECT_LT(h.manager->Root().GetDiskUsage(), 1 << 20);
}

// The settings stay through moves, refreshes, new scans and loads.
TEST_F(RowSettingsTest, SettingsStay) {
  node::InTempWorkDir work;
  h.Press(U'S');
  for (char32_t k : std::u32string(U"anc")) h.Press(k);
  h.Press(Key::Right);  // a, the first by path
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), Path("a"));
  EXPECT_EQ(Shown(1), Expected({"b"}, true, true));
  h.Press(Key::Right);
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), Path("a/b"));
  EXPECT_EQ(Shown(2), Expected({"again", "linked"}, true, true));
  h.Press(Key::Left);
  h.Press(Key::Left);
  EXPECT_EQ(Shown(4), Expected(kByPath, true, true));
  h.Press(U'f');
  EXPECT_EQ(Shown(4), Expected(kByPath, true, true));
  h.ui->scanPath(ScanKind::kInput, td.path());
  EXPECT_EQ(Shown(4), Expected(kByPath, true, true));
  EXPECT_EQ(h.ui->err, "");
  // A snapshot records no disk usage: the sizes are apparent, and the
  // error line says why.
  h.Press(U'L');
  EXPECT_EQ(h.ui->err, kNoDiskUsageInSnapshot);
  EXPECT_EQ(Shown(4), Expected(kByPath, false, true));
  // Scanned again, the disk usage is back.
  h.Press(U'f');
  EXPECT_EQ(Shown(4), Expected(kByPath, true, true));
}

// After a load, 'a' leaves the sizes apparent and says why.
TEST_F(RowSettingsTest, DiskUsageAfterALoad) {
  node::InTempWorkDir work;
  h.Press(U'S');
  h.Press(U'L');
  ASSERT_EQ(h.ui->err, "");
  term::Screen loaded = h.Draw();
  h.Press(U'a');
  EXPECT_EQ(h.ui->err, kNoDiskUsageInSnapshot);
  term::Screen after = h.Draw();
  for (int y = 0; y < Harness::kHeight; ++y) {
    if (y != 28) {
      EXPECT_EQ(after.RowText(y), loaded.RowText(y)) << y;
    }
  }
  EXPECT_EQ(after.RowText(28), BrowserRow(kNoDiskUsageInSnapshot));
  EXPECT_EQ(Shown(4), Expected(kBySize, false, false));
  // Nothing was switched: after a scan, the sizes are still apparent.
  h.Press(U'f');
  EXPECT_EQ(Shown(4), Expected(kBySize, false, false));
  h.Press(U'a');
  EXPECT_EQ(Shown(4), Expected({}, true, false));
}

// A directory too long to be sorted at once: whatever the list shows after
// its own keys is what a full sort gives, in every order.
TEST(LongDirectoryTest, RowsShownMatchAFullSort) {
  constexpr int kEntries = 5000;
  node::Tree tree;
  const node::NodeId top = tree.NewNode("/long");
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) names.push_back("entry-" + std::to_string((i * 7919) % kEntries));
  const node::NodeId first = tree.NewChildren(
      top, node::kNoNode, names.size(), [&](size_t i) -> std::string_view { return names[i]; });
  for (int i = 0; i < kEntries; ++i) {
    // Few distinct figures, so that most rows are ordered by their paths.
    tree.SetFigures(first + static_cast<node::NodeId>(i), i % 10 ? node::NodeFile : node::NodeDir,
                    (i % 7) * 1000, 1 + i % 3, (i % 5) * 4096);
  }
  tree.SetFigures(top, node::NodeDir, 0, kEntries + 1, 0);
  Harness h;
  h.manager->ReplaceTree(std::move(tree));
  h.Build();
  h.ui->renderList();
  struct Order {
    char32_t key;  // 0: none
    bool by_path;
    int64_t (*figure)(PathNode);
  };
  const Order orders[] = {
      {0, false, [](PathNode n) { return n.GetSize(); }},
      {U'a', false, [](PathNode n) { return n.GetDiskUsage(); }},
      {U'n', true, nullptr},
      {U'C', false, [](PathNode n) { return n.GetCount(); }},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(static_cast<int>(o.key));
    h.ui->diskUsage = false;
    h.ui->order = RowOrder::kSize;
    h.ui->renderList();
    if (o.key != 0) h.Press(o.key);
    std::vector<PathNode> want = h.manager->Root().GetChildren();
    std::sort(want.begin(), want.end(), [&](PathNode x, PathNode y) {
      if (o.by_path) return x.GetPath() < y.GetPath();
      if (o.figure(x) != o.figure(y)) return o.figure(x) > o.figure(y);
      return x.GetPath() > y.GetPath();
    });
    const std::vector<Key> walk = {Key::End,      Key::PageUp, Key::PageUp, Key::Up,
                                   Key::PageDown, Key::Down,   Key::Home,   Key::PageDown,
                                   Key::PageDown, Key::Up,     Key::Up};
    for (Key k : walk) {
      h.Press(k);
      term::Screen s = h.Draw();
      const int offset = h.ui->list->GetOffset();
      for (int y = 2; y < 28; ++y) {
        const std::string row = s.RowText(y);
        const std::string& path = want[static_cast<size_t>(offset + y - 2)].GetPath();
        ASSERT_NE(row.find(" " + path + " "), std::string::npos) << y << ": " << row;
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::tui
