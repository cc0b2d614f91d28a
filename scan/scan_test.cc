#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "manager/manager.h"
#include "tree/node.h"
#include "scan/scan_control.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

PathNode Scanned(Tree& tree, const std::string& path, int workers) {
  PathNode root = NewPathNode(tree, path);
  EXPECT_TRUE(root.FastChanIterScanNode(workers).ok());
  return root;
}

TEST(ScanTest, EmptyDirectory) {
  TempDir tmp;
  Tree tree;
  PathNode root = Scanned(tree, tmp.path(), 2);
  EXPECT_EQ(root.GetType(), NodeDir);
  EXPECT_EQ(root.GetCount(), 1);
  EXPECT_EQ(root.GetSize(), tmp.StatSize(""));
  EXPECT_TRUE(root.GetChildren().empty());
}

TEST(ScanTest, TotalsOfMixedTree) {
  TempDir tmp;
  tmp.File("A", 100);
  tmp.File("S/B", 50);
  tmp.Dir("S/E");                // an empty directory
  tmp.Symlink("S", "L");         // not followed
  tmp.Fifo("P");
  const std::string r = tmp.path();
  const int64_t root_len = tmp.StatSize(""), s_len = tmp.StatSize("S"),
                e_len = tmp.StatSize("S/E"), l_len = tmp.StatSize("L");
  Tree tree;
  auto d = Describe(Scanned(tree, r, 0));
  std::map<std::string, std::string> want = {
      {r, "0 " + std::to_string(root_len + 150 + l_len) + " 7"},
      {r + "/A", "1 100 1"},
      {r + "/S", "0 " + std::to_string(s_len + 50) + " 3"},
      {r + "/S/B", "1 50 1"},
      {r + "/S/E", "0 " + std::to_string(e_len) + " 1"},
      {r + "/L", "2 " + std::to_string(l_len) + " 1"},
      {r + "/P", "2 0 1"},
  };
  EXPECT_EQ(d, want);
}

// A directory that cannot be listed is one item of its own length. CI runs
// as root, which may list anything, so the scan runs in a child process
// that has given up its privileges.
TEST(ScanTest, RefusedListingIsOtherWithOwnLength) {
  TempDir tmp;
  tmp.File("ok", 10);
  tmp.File("locked/hidden", 1000);
  const std::string r = tmp.path();
  const int64_t root_len = tmp.StatSize(""), locked_len = tmp.StatSize("locked");
  ASSERT_EQ(chmod(r.c_str(), 0755), 0);
  ASSERT_EQ(chmod((r + "/locked").c_str(), 0311), 0);  // searchable, not listable
  std::string said = RunAsNobody([&]() -> std::string {
    Tree tree;
    PathNode root = NewPathNode(tree, r);
    if (!root.FastChanIterScanNode(2).ok()) return "the scan failed";
    PathNode locked = root.GetChild(r + "/locked");
    bool ok = locked && locked.GetType() == NodeOther && locked.GetCount() == 1 &&
              locked.GetSize() == locked_len && locked.GetChildren().empty() &&
              root.GetCount() == 3 && root.GetSize() == root_len + 10 + locked_len;
    return ok ? "" : "wrong figures";
  });
  EXPECT_EQ(said, "");
}

// Sparse files of up to 2^63 - 1 bytes, which any user can make: every
// total is held at the 64-bit limit instead of wrapping round, and totals
// just below it stay exact. The sanitizer build checks that nothing
// overflows on the way.
TEST(ScanTest, TotalsAtTheLimits) {
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> files;
    // Totals of directories (relative paths, "" for the top): its own
    // length is added to each unless held at the limit.
    std::vector<std::pair<std::string, int64_t>> below;
    int64_t count;
  };
  const Case cases[] = {
      {"one file", {{"f", kMax}}, {{"", kMax}}, 2},
      {"two files", {{"f", kMax}, {"g", kMax}}, {{"", kMax}}, 3},
      {"two directories", {{"a/f", kMax}, {"b/g", kMax}}, {{"", kMax}, {"a", kMax}, {"b", kMax}}, 5},
      {"just below", {{"a/f", kMax - (1 << 20)}, {"g", 1}},
       {{"", kMax - (1 << 20) + 1}, {"a", kMax - (1 << 20)}}, 4},
  };
  for (const Case& c : cases) {
    TmpfsDir tmpfs;
    if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    for (const auto& [rel, size] : c.files) tmpfs.dir().File(rel, size);
    for (int workers : {1, 0}) {
      Tree tree;
      ScanControl control;
      PathNode root = NewPathNode(tree, tmpfs.path());
      ASSERT_TRUE(root.FastChanIterScanNode(workers, &control).ok()) << c.name;
      for (const auto& [rel, files] : c.below) {
        PathNode n = rel.empty() ? root : root.GetChild(tmpfs.path() + "/" + rel);
        ASSERT_TRUE(n) << c.name << ": " << rel;
        const int64_t own = tmpfs.dir().StatSize(rel);
        EXPECT_EQ(n.GetSize(), files == kMax ? kMax : files + own) << c.name << ": " << rel;
      }
      EXPECT_EQ(root.GetCount(), c.count) << c.name;
      EXPECT_EQ(control.Entries(), c.count) << c.name;
      // The progress figure adds the directories' own lengths too.
      EXPECT_GE(control.Bytes(), root.GetSize()) << c.name;
      if (root.GetSize() == kMax) {
        EXPECT_EQ(control.Bytes(), kMax) << c.name;
      }
    }
  }
}

// A tree wide and deep enough that tasks hand work to each other.
void MakeBusyTree(TempDir& tmp) {
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 8; ++j) {
      for (int k = 0; k < 6; ++k) {
        tmp.File("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f" + std::to_string(k),
                 i * 1000 + j * 10 + k);
      }
      tmp.Dir("d" + std::to_string(i) + "/empty" + std::to_string(j));
    }
    tmp.Symlink("..", "d" + std::to_string(i) + "/up");
  }
}

TEST(ScanTest, WorkerCountDoesNotChangeTheTree) {
  TempDir tmp;
  MakeBusyTree(tmp);
  Tree first;
  auto one = Describe(Scanned(first, tmp.path(), 1));
  EXPECT_EQ(one.size(), 1u + 12 * (1 + 8 * 8 + 1));
  const auto times = NewestMtimesOnDisk(tmp.path());
  for (int workers : {2, 0, -5, 8}) {
    Tree tree;
    PathNode root = Scanned(tree, tmp.path(), workers);
    EXPECT_EQ(Describe(root), one) << workers;
    EXPECT_EQ(Mtimes(root), times) << workers;
  }
}

// Every entry's time is the newest of its own and of everything below it,
// whatever the range of the times: before 1970, at 0, past 2038 and 2106.
TEST(ScanTest, ModificationTimesAreTheNewestBelow) {
  TempDir tmp;
  const std::string r = tmp.path();
  struct Entry {
    const char* rel;
    int64_t mtime;
  };
  const Entry entries[] = {
      {"old", -86400},         {"zero", 0},      {"S/B", 300},
      {"S/E", 4102444800},     {"S", 200},       {"deep/x/far", 5000000000},
      {"deep/x", 1700000000},  {"deep", 150},    {"L", 4000},
      {"", 100},
  };
  tmp.File("old", 1);
  tmp.File("zero", 2);
  tmp.File("S/B", 3);
  tmp.Dir("S/E");
  tmp.File("deep/x/far", 4);
  tmp.Symlink("S", "L");
  // Children first: setting a time inside a directory leaves the
  // directory's own alone.
  for (const Entry& e : entries) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(e.mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (r + (*e.rel ? "/" : "") + e.rel).c_str(), times,
                        AT_SYMLINK_NOFOLLOW),
              0)
        << e.rel;
  }
  const auto want = NewestMtimesOnDisk(r);
  ASSERT_EQ(want.at(r + "/S"), 4102444800);
  ASSERT_EQ(want.at(r), 5000000000);
  for (int workers : {1, 2, 8}) {
    Tree tree;
    PathNode root = Scanned(tree, r, workers);
    EXPECT_TRUE(tree.HasMtimes());
    EXPECT_EQ(Mtimes(root), want) << workers;
    EXPECT_EQ(tree.OwnMtime(root.id()), 100) << workers;
  }
  // Examined alone, an entry has its own time; a new one has none.
  Tree tree;
  PathNode far = NewPathNode(tree, r + "/deep/x/far");
  EXPECT_EQ(far.GetMtime(), kNoMtime);
  ASSERT_TRUE(far.ScanPath().ok());
  EXPECT_EQ(far.GetMtime(), want.at(r + "/deep/x/far"));
}

TEST(ScanTest, RescanningTheSameNodeGivesTheSameTree) {
  TempDir tmp;
  MakeBusyTree(tmp);
  Tree tree;
  PathNode root = Scanned(tree, tmp.path(), 0);
  auto first = Describe(root);
  root.ClearWithoutFlush();
  ASSERT_TRUE(root.FastChanIterScanNode(0).ok());
  EXPECT_EQ(Describe(root), first);
}

// A chain of nested directories far past the path limit: every level is
// examined for real, and scanning, sorting, clearing and freeing it must not
// exhaust any stack.
TEST(ScanTest, DeepChainBeyondPathLimit) {
  constexpr int kDepth = 5000;
  // On a tmpfs where one can be mounted: other file systems may take many
  // seconds to remove a deep chain.
  TmpfsDir fast;
  TempDir& tmp = fast.dir();
  tmp.Chain(kDepth, "bottom", 7);

  auto manager = NewNodeManager();
  ASSERT_TRUE(manager->SetRootPath(tmp.path()));
  ASSERT_TRUE(manager->Scan().ok());
  const PathNode root = manager->Root();
  EXPECT_EQ(root.GetCount(), kDepth + 2);
  EXPECT_EQ(root.GetSize(), tmp.StatSize("") + 7);
  // Walk down, sorting at every level as the browser does.
  for (int i = 0; i < kDepth; ++i) {
    auto kids = manager->GetChildrenWithSorted();
    ASSERT_EQ(kids.size(), 1u) << i;
    ASSERT_TRUE(manager->GoIn(kids[0].GetPath()).ok());
  }
  auto bottom = manager->GetChildrenWithSorted();
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_GT(bottom[0].GetPath().size(), size_t{PATH_MAX});
  EXPECT_EQ(bottom[0].GetType(), NodeFile);
  EXPECT_EQ(bottom[0].GetSize(), 7);
  bottom.clear();  // a scan rebuilds the tree: no node of the old one is kept
  ASSERT_TRUE(manager->Scan().ok());  // drops the old chain whole
  EXPECT_EQ(root.GetCount(), kDepth + 2);
}

// Disk usage: a sparse file takes almost nothing, a file with several
// names counts once below each directory, directories take their own
// blocks. Every directory's total is what du reports for it.
TEST(ScanTest, DiskUsageCountsEachFileOnceAsDuDoes) {
  TempDir tmp;
  tmp.File("sparse", int64_t{1} << 40);
  tmp.Dir("a/b");
  tmp.Dir("c");
  {
    std::ofstream(tmp.path() + "/a/b/linked") << std::string(70000, 'x');
    std::ofstream(tmp.path() + "/c/plain") << std::string(5000, 'y');
  }
  ASSERT_EQ(link((tmp.path() + "/a/b/linked").c_str(), (tmp.path() + "/a/b/again").c_str()), 0);
  ASSERT_EQ(link((tmp.path() + "/a/b/linked").c_str(), (tmp.path() + "/c/third").c_str()), 0);
  // Wide enough that tasks hand subtrees to each other, whose figures then
  // meet in the directories above.
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 6; ++j) {
      std::ofstream(tmp.path() + "/a/w" + std::to_string(i) + "-" + std::to_string(j))
          << std::string(3000 * (j + 1), 'z');
    }
    tmp.Dir("a/b/d" + std::to_string(i) + "/e");
    std::ofstream(tmp.path() + "/a/b/d" + std::to_string(i) + "/e/f") << std::string(9000, 'f');
  }
  std::map<std::string, int64_t> du;
  for (int workers : {1, 2, 8, 2, 8, 2, 8, 2, 8}) {  // handing over happens by chance
    Tree tree;
    PathNode root = Scanned(tree, tmp.path(), workers);
    std::vector<PathNode> dirs = {root};
    for (size_t i = 0; i < dirs.size(); ++i) {
      for (PathNode c = dirs[i].FirstChild(); c; c = c.NextSibling()) {
        if (c.GetType() == NodeDir) dirs.push_back(c);
      }
    }
    ASSERT_EQ(dirs.size(), 24u);
    for (PathNode d : dirs) {
      if (!du.count(d.GetPath())) du[d.GetPath()] = Du(d.GetPath());
      EXPECT_EQ(d.GetDiskUsage(), du[d.GetPath()]) << d.GetPath() << ", " << workers;
    }
  }
  Tree tree;
  PathNode root = Scanned(tree, tmp.path(), 0);
  PathNode sparse = root.GetChild(tmp.path() + "/sparse");
  EXPECT_EQ(sparse.GetSize(), int64_t{1} << 40);  // the apparent length stays
  EXPECT_LT(sparse.GetDiskUsage(), 1 << 20);
}

TEST(ScanTest, ScanPathExaminesOneNode) {
  TempDir tmp;
  tmp.File("x/y", 5);
  Tree tree;
  PathNode root = NewPathNode(tree, tmp.path());
  EXPECT_TRUE(root.ScanPath().ok());
  EXPECT_EQ(root.GetType(), NodeDir);
  EXPECT_EQ(root.GetCount(), 1);
  PathNode x = root.GetChild(tmp.path() + "/x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x.GetType(), NodeUnscanned);
  EXPECT_EQ(x.GetParent(), root);

  PathNode missing = NewPathNode(tree, tmp.path() + "/nothing");
  EXPECT_TRUE(missing.ScanPath().ok());
  EXPECT_EQ(missing.GetType(), NodeOther);
  EXPECT_EQ(missing.GetCount(), 1);
  EXPECT_EQ(missing.GetSize(), 0);
}

}  // namespace
}  // namespace tarvex::node
