#include "node/manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <thread>

#include "node/test_tree.h"

namespace tarvex::node {
namespace {

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.File("big", 300);
    tmp.File("sub/a", 20);
    tmp.File("sub/deeper/b", 10);
    tmp.File("empty-file", 0);
    r = tmp.path();
  }
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (PathNode n : m->GetChildrenWithSorted()) out.emplace_back(n.GetPath());
    return out;
  }
  TempDir tmp;
  std::string r;
  std::unique_ptr<NodeManager> m = NewNodeManager();
};

TEST_F(ManagerTest, NewManagerHasEmptyRoot) {
  EXPECT_EQ(m->Root().GetPath(), "");
  EXPECT_EQ(m->GetCurrentNode(), m->Root());
  EXPECT_EQ(m->GetScanTime(), 0);
  EXPECT_FALSE(m->VaildRoot());
}

TEST_F(ManagerTest, InvalidRootsFailWithoutTouchingTheTree) {
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  const PathNode current = m->GetCurrentNode();
  const int64_t time = m->GetScanTime();
  const auto before = Describe(m->Root());
  for (const std::string& bad : {std::string(), r + "/missing", r + "/big"}) {
    EXPECT_FALSE(m->SetRootPath(bad));
    Status err = m->Scan();
    EXPECT_EQ(err.Text(), "root path not vaild") << bad;
    EXPECT_EQ(m->GetCurrentNode(), current);
    EXPECT_EQ(m->GetScanTime(), time);
  }
  // A new valid path changes nothing else until the next scan.
  EXPECT_TRUE(m->SetRootPath(r + "/sub"));
  EXPECT_EQ(m->Root().GetPath(), r + "/sub");
  EXPECT_EQ(m->GetCurrentNode(), current);
  EXPECT_NE(m->Root().GetChild(r + "/big"), nullptr);  // children keep their old paths
  EXPECT_EQ(std::to_string(m->Root().GetType()) + " " + std::to_string(m->Root().GetSize()) +
                " " + std::to_string(m->Root().GetCount()),
            before.at(r));
}

TEST_F(ManagerTest, MovesAndTheirErrors) {
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_GT(m->GetScanTime(), 0);
  EXPECT_EQ(m->GoOut().Text(), "you can't go out of root");
  EXPECT_EQ(m->GoIn("sub").Text(), "children not found");  // a bare name is no key
  EXPECT_EQ(m->GoIn(r + "/big").Text(), "not a directory");
  EXPECT_EQ(m->GetCurrentNode(), m->Root());
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  EXPECT_EQ(m->GetCurrentNode().GetPath(), r + "/sub");
  // The directory's own length makes it the larger one.
  EXPECT_EQ(Shown(), (std::vector<std::string>{r + "/sub/deeper", r + "/sub/a"}));
  ASSERT_TRUE(m->GoIn(r + "/sub/deeper").ok());
  ASSERT_TRUE(m->GoOut().ok());
  ASSERT_TRUE(m->GoOut().ok());
  EXPECT_EQ(m->GetCurrentNode(), m->Root());
  // A second scan starts again from the root.
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_EQ(m->GetCurrentNode(), m->Root());
}

TEST(SortOrderTest, SizeThenPathDescendingByUnsignedBytes) {
  auto m = NewNodeManager();
  Tree& tree = *m->Root().tree();
  PathNode dir = NewPathNode(tree, "d");
  struct Child {
    const char* name;
    int64_t size;
  };
  const Child kids[] = {{"d/b", 5},  {"d/ab", 5}, {"d/a", 5},   {"d/B", 5},
                        {"d/x", 30}, {"d/y", 10}, {"d/z", 20}, {"d/\xc3\xa9", 5}};
  for (const Child& c : kids) {
    PathNode n = NewPathNode(tree, c.name);
    n.flushNode(c.size, 1);
    dir.linkChild(n);
  }
  tree.SetFigures(dir.id(), NodeDir, 0, 1);
  m->Root().linkChild(dir);
  ASSERT_TRUE(m->GoIn("d").ok());
  std::vector<std::string> got;
  for (PathNode n : m->GetChildrenWithSorted()) got.emplace_back(n.GetPath());
  // A non-ASCII byte sorts above every ASCII one; upper case below lower.
  const std::vector<std::string> want = {"d/x", "d/z", "d/y", "d/\xc3\xa9", "d/b",
                                         "d/ab", "d/a", "d/B"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(m->GetChildrenWithSorted().size(), want.size());
  EXPECT_EQ(m->GoIn("d/y").Text(), "not a directory");  // not yet examined
}

TEST_F(ManagerTest, RefreshPicksUpChangesAndKeepsTotalsExact) {
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->GoIn(r + "/sub/deeper").ok());
  tmp.File("sub/deeper/new", 1000);
  tmp.File("sub/deeper/more/c", 5);
  std::remove((r + "/sub/deeper/b").c_str());
  ASSERT_TRUE(m->Refresh().ok());
  EXPECT_EQ(m->GetCurrentNode().GetPath(), r + "/sub/deeper");
  // Everything matches a fresh scan of the same tree.
  auto fresh = NewNodeManager();
  ASSERT_TRUE(fresh->SetRootPath(r));
  ASSERT_TRUE(fresh->Scan().ok());
  EXPECT_EQ(Describe(m->Root()), Describe(fresh->Root()));
  // A refreshed directory that has gone is recorded as unreadable: one item
  // of size 0, and the totals above it stay exact.
  PathNode deeper = m->GetCurrentNode();
  std::filesystem::remove_all(r + "/sub/deeper");
  ASSERT_TRUE(m->Refresh().ok());
  EXPECT_EQ(deeper.GetType(), NodeOther);
  EXPECT_EQ(deeper.GetSize(), 0);
  EXPECT_EQ(deeper.GetCount(), 1);
  ASSERT_TRUE(fresh->Scan().ok());
  PathNode fresh_sub = fresh->Root().GetChild(r + "/sub");
  PathNode sub = m->Root().GetChild(r + "/sub");
  EXPECT_EQ(sub.GetSize(), fresh_sub.GetSize());
  EXPECT_EQ(sub.GetCount(), fresh_sub.GetCount() + 1);
  EXPECT_EQ(m->Root().GetSize(), fresh->Root().GetSize());
  EXPECT_EQ(m->Root().GetCount(), fresh->Root().GetCount() + 1);
}

// A stopped scan, refresh or scan of a new root leaves everything exactly
// as it was; a scan that runs to its end reports what it found.
TEST_F(ManagerTest, StoppedScansChangeNothing) {
  for (int d = 0; d < 100; ++d) tmp.File("wide/" + std::to_string(d) + "/f", d);
  ASSERT_TRUE(m->SetRootPath(r));
  ScanControl watched;
  ASSERT_TRUE(m->Scan(&watched).ok());
  EXPECT_EQ(watched.Entries(), m->Root().GetCount());
  ASSERT_TRUE(m->GoIn(r + "/wide").ok());
  const auto tree = Describe(m->Root());
  const PathNode current = m->GetCurrentNode();
  const int64_t scan_time = m->GetScanTime();
  auto unchanged = [&](const char* what) {
    EXPECT_EQ(Describe(m->Root()), tree) << what;
    EXPECT_EQ(m->GetCurrentNode(), current) << what;
    EXPECT_EQ(m->GetScanTime(), scan_time) << what;
    EXPECT_EQ(m->Root().GetPath(), r) << what;
  };
  tmp.File("wide/new", 5);  // what a completed scan would pick up
  {
    ScanControl stopped;
    stopped.Stop();
    EXPECT_EQ(m->Refresh(&stopped).Text(), kScanStopped);
    unchanged("refresh");
    EXPECT_EQ(m->Scan(&stopped).Text(), kScanStopped);
    unchanged("scan");
    EXPECT_EQ(m->ScanNewRoot(r + "/wide", &stopped).Text(), kScanStopped);
    unchanged("new root");
  }
  // Stopped from another thread while it runs: either it was stopped, and
  // nothing changed, or it had already finished.
  for (int round = 0; round < 20; ++round) {
    ScanControl control;
    std::thread stopper([&] {
      while (control.Entries() == 0) std::this_thread::yield();
      control.Stop();
    });
    Status st = m->Refresh(&control);
    stopper.join();
    if (!st.ok()) {
      EXPECT_EQ(st.Text(), kScanStopped);
      unchanged("refresh stopped midway");
    } else {
      EXPECT_NE(Describe(m->Root()), tree);
      break;
    }
  }
}

// Every directory's disk usage, by path.
std::map<std::string, int64_t> DiskUsage(PathNode top) {
  std::map<std::string, int64_t> out;
  std::vector<PathNode> todo = {top};
  while (!todo.empty()) {
    PathNode n = todo.back();
    todo.pop_back();
    if (n.GetType() == NodeDir) out[n.GetPath()] = n.GetDiskUsage();
    for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) todo.push_back(c);
  }
  return out;
}

// A file with names inside the refreshed directory and outside it is
// counted once in every directory above both, whatever the refresh finds.
TEST_F(ManagerTest, RefreshCountsFilesWithSeveralNamesOnce) {
  std::ofstream(r + "/sub/linked") << std::string(50000, 'l');
  ASSERT_EQ(link((r + "/sub/linked").c_str(), (r + "/outside").c_str()), 0);
  ASSERT_EQ(link((r + "/sub/linked").c_str(), (r + "/sub/deeper/again").c_str()), 0);
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  auto fresh = NewNodeManager();
  ASSERT_TRUE(fresh->SetRootPath(r));
  const std::function<void()> changes[] = {
      [] {},
      [&] { unlink((r + "/sub/deeper/again").c_str()); },
      [&] { unlink((r + "/sub/linked").c_str()); },
      [&] { link((r + "/outside").c_str(), (r + "/sub/back").c_str()); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    changes[i]();
    ASSERT_TRUE(m->Refresh().ok());
    ASSERT_TRUE(fresh->Scan().ok());
    EXPECT_EQ(DiskUsage(m->Root()), DiskUsage(fresh->Root())) << "change " << i;
    EXPECT_EQ(Describe(m->Root()), Describe(fresh->Root())) << "change " << i;
  }
}

// Refreshing again and again replaces the directory's nodes each time; the
// replaced ones must not pile up.
TEST_F(ManagerTest, RepeatedRefreshesKeepTheTreeItsSize) {
  for (int i = 0; i < 2000; ++i) tmp.File("sub/many/file-with-a-longish-name-" + std::to_string(i), i);
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->GoIn(r + "/sub/many").ok());
  const uint64_t before = m->Root().tree()->BytesUsed();
  for (int round = 0; round < 25; ++round) ASSERT_TRUE(m->Refresh().ok());
  EXPECT_LE(m->Root().tree()->BytesUsed(), before + before / 10);
  EXPECT_EQ(m->GetCurrentNode().GetPath(), r + "/sub/many");
  auto fresh = NewNodeManager();
  ASSERT_TRUE(fresh->SetRootPath(r));
  ASSERT_TRUE(fresh->Scan().ok());
  EXPECT_EQ(Describe(m->Root()), Describe(fresh->Root()));
}

// The rows the interface shows stay valid through everything but a scan, a
// refresh and a load.
TEST_F(ManagerTest, RowsStayValidUntilTheTreeIsRebuilt) {
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  const std::vector<PathNode> rows = m->GetChildrenWithSorted();
  std::vector<std::string> seen;
  for (PathNode n : rows) seen.push_back(n.GetPath() + " " + std::to_string(n.GetSize()));
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->GoIn(r + "/sub/deeper").ok());
  ASSERT_TRUE(m->GoOut().ok());
  ASSERT_TRUE(m->Root().ToJSON(tmp.path() + "/snapshot", StoreGzip).ok());
  ASSERT_EQ(m->GoIn("missing").Text(), "children not found");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].GetPath() + " " + std::to_string(rows[i].GetSize()), seen[i]);
    EXPECT_EQ(rows[i].GetParent(), m->Root());
  }
}

}  // namespace
}  // namespace tarvex::node
