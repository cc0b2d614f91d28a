#include "tree/tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::node {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct FigureCase {
  const char* name;
  Figures figures;
};

// Figures of every shape: those a small record holds and those it cannot
// (4 GiB and more, disk usage not in whole 512-byte blocks, a count above
// one, times before 1970 or past 2106, the limits).
const std::vector<FigureCase> kFigureCases = {
    {"empty", {0, 0, 0, kNoMtime}},
    {"small file", {4100, 1, 8192, 1700000000}},
    {"largest small", {UINT32_MAX, 1, int64_t{UINT32_MAX} * 512, UINT32_MAX - 1}},
    {"4 GiB", {int64_t{1} << 32, 1, 4096, 1}},
    {"disk not in blocks", {1, 1, 100, 1}},
    {"disk past 32 bits of blocks", {1, 1, (int64_t{1} << 32) * 512, 1}},
    {"count of a directory", {4096, 2, 4096, 0}},
    {"before 1970", {1, 1, 512, -1}},
    {"past 2106", {1, 1, 512, int64_t{1} << 32}},
    {"the time of no time", {1, 1, 512, UINT32_MAX}},
    {"limits", {kMax, kMax, kMax, kMax}},
    {"odd kind's negative figures", {-5, -1, -512, kMin + 1}},
};

void ExpectFigures(const Tree& t, NodeId n, const Figures& want, const char* name) {
  const Figures got = t.GetFigures(n);
  EXPECT_EQ(got.size, want.size) << name;
  EXPECT_EQ(got.count, want.count) << name;
  EXPECT_EQ(got.disk, want.disk) << name;
  EXPECT_EQ(got.mtime, want.mtime) << name;
  EXPECT_EQ(t.Size(n), want.size) << name;
  EXPECT_EQ(t.Count(n), want.count) << name;
  EXPECT_EQ(t.DiskUsage(n), want.disk) << name;
  EXPECT_EQ(t.Mtime(n), want.mtime) << name;
}

// Every figure comes back as it was set, whether the node has children or
// not, after children come, and through a replacement and a compaction.
TEST(TreeFiguresTest, EveryFigureComesBackAsSet) {
  for (const FigureCase& c : kFigureCases) {
    Tree t;
    const NodeId top = t.NewNode("top");
    const NodeId n = t.NewChildren(top, kNoNode, 1, [](size_t) { return std::string_view("n"); });
    t.SetFigures(n, NodeFile, c.figures);
    ExpectFigures(t, n, c.figures, c.name);
    EXPECT_EQ(t.OwnMtime(n), c.figures.mtime) << c.name;
    EXPECT_EQ(t.Type(n), NodeFile) << c.name;
    EXPECT_EQ(t.Name(n), "n") << c.name;
    // Children arriving later keep the figures.
    t.NewChildren(n, kNoNode, 2, [](size_t i) { return std::string_view(i ? "b" : "a"); });
    ExpectFigures(t, n, c.figures, c.name);
    EXPECT_EQ(t.OwnMtime(n), c.figures.mtime) << c.name;
    EXPECT_EQ(t.Path(t.NextSibling(t.FirstChild(n))), "top/n/b") << c.name;
    // The own time set alone, then the newest made anew.
    t.SetOwnMtime(n, 5);
    t.UpdateMtimesUp(n);
    EXPECT_EQ(t.OwnMtime(n), 5) << c.name;
    EXPECT_EQ(t.Mtime(n), 5) << c.name;
    t.SetFigures(n, NodeFile, c.figures);
    // A copy of the subtree, and a node given another's content.
    Tree copy = t.Compact(top, {});
    ExpectFigures(copy, copy.FirstChild(0), c.figures, c.name);
    const NodeId other = t.NewNode("other");
    t.SetFigures(other, NodeDir, c.figures);
    t.ReplaceWith(n, other);
    ExpectFigures(t, n, c.figures, c.name);
    EXPECT_EQ(t.OwnMtime(n), c.figures.mtime) << c.name;
    EXPECT_EQ(t.Type(n), NodeDir) << c.name;
    EXPECT_EQ(t.Parent(n), top) << c.name;
  }
}

// Sums added to any record, small or not, saturate at the limits, and the
// newest time is kept.
TEST(TreeFiguresTest, SumsSaturateWhateverTheRecordHolds) {
  for (const FigureCase& c : kFigureCases) {
    Tree t;
    const NodeId n = t.NewNode("n");
    t.SetFigures(n, NodeFile, c.figures);
    const Figures big{kMax - 1, kMax - 1, kMax - 1, 1700000000};
    t.AddFigures(n, big);
    Figures want = c.figures;
    want += big;
    ExpectFigures(t, n, want, c.name);
    t.AddFigures(n, big);
    want += big;
    ExpectFigures(t, n, want, c.name);
  }
  // Adding small figures to an empty record keeps them small and exact.
  Tree t;
  const NodeId n = t.NewNode("n");
  for (int i = 0; i < 3; ++i) t.AddFigures(n, Figures{7, 0, 512, 100 + i});
  ExpectFigures(t, n, Figures{21, 0, 1536, 102}, "three small");
}

// An entry's own name whatever its shape: in a record, kept with its
// length in front, the last part of a whole path, empty, or longer than
// 24 bits of length.
TEST(TreeNamesTest, OwnNameGivesEveryShapeOfNameBack) {
  const std::string long_name(20000, 'l');
  const std::string huge_name((size_t{1} << 24) + 1, 'h');
  Tree t;
  const NodeId top = t.NewNode("/top/dir");
  const std::vector<std::string> child_names = {"a", "", std::string(16383, 'k'), long_name, huge_name};
  const NodeId first = t.NewChildren(top, kNoNode, child_names.size(),
                                     [&](size_t i) { return std::string_view(child_names[i]); });
  std::vector<std::pair<NodeId, std::string>> cases;
  for (size_t i = 0; i < child_names.size(); ++i) {
    cases.emplace_back(first + static_cast<NodeId>(i), child_names[i]);
  }
  cases.emplace_back(top, "dir");
  cases.emplace_back(t.NewNode("plain"), "plain");
  cases.emplace_back(t.NewNode("/ends/with/"), "");
  cases.emplace_back(t.NewNode("/x/" + long_name), long_name);
  cases.emplace_back(t.NewNode(long_name + "/y"), "y");
  cases.emplace_back(t.NewNode("/x/" + huge_name), huge_name);
  for (const auto& [id, want] : cases) {
    SCOPED_TRACE(want.substr(0, 20) + " (" + std::to_string(want.size()) + " bytes)");
    EXPECT_EQ(t.OwnName(id), want);
  }
}

// The walk over a node's children gives them in their order however they
// lie: in runs of consecutive records, with a record between that is not
// a child, with one taken out of a run, linked from elsewhere, and with a
// link back to an earlier record.
TEST(TreeChildrenTest, ForEachChildGoesByTheLinks) {
  Tree t;
  const NodeId top = t.NewNode("/top");
  auto names = [](std::string_view prefix) {
    return [prefix](size_t i) { return prefix.substr(i, 1); };
  };
  auto walk = [&](NodeId parent) {
    std::vector<NodeId> seen;
    t.ForEachChild(parent, [&](NodeId c) { seen.push_back(c); });
    return seen;
  };
  EXPECT_TRUE(walk(top).empty());
  const NodeId a = t.NewChildren(top, kNoNode, 3, names("abc"));
  const NodeId outsider = t.NewNode("/elsewhere");
  t.NewChildren(top, a + 2, 3, names("def"));
  EXPECT_EQ(walk(top), (std::vector<NodeId>{a, a + 1, a + 2, a + 4, a + 5, a + 6}));
  t.Detach(a + 5);
  const NodeId g = t.NewNode("/top/g");
  t.Link(top, g);
  t.Link(top, outsider);
  EXPECT_EQ(walk(top), (std::vector<NodeId>{a, a + 1, a + 2, a + 4, a + 6, g, outsider}));
  // Links out of the records' order: forward past one, then back.
  t.SetNextSibling(outsider, kNoNode);
  t.SetNextSibling(a + 2, a + 6);
  t.SetNextSibling(a + 6, a + 1);
  t.SetNextSibling(a + 1, kNoNode);
  t.SetNextSibling(a, a + 2);
  EXPECT_EQ(walk(top), (std::vector<NodeId>{a, a + 2, a + 6, a + 1}));
  EXPECT_TRUE(walk(a).empty());
}

}  // namespace
}  // namespace tarvex::node
