#include "scan/scan_options.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>

#include <map>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "tree/node.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

struct MatchCase {
  std::vector<std::string> patterns;
  const char* name;
  bool excluded;
};

TEST(ExcludedTest, ShellPatternsOnTheName) {
  const std::vector<MatchCase> cases = {
      {{}, "anything", false},
      {{"*.log"}, "a.log", true},
      {{"*.log"}, "a.log.1", false},
      {{"*.log"}, ".log", true},  // no special rule for a leading dot
      {{"*"}, ".hidden", true},
      {{"cache"}, "cache", true},
      {{"cache"}, "cache2", false},
      {{"[ab]?"}, "bx", true},
      {{"[ab]?"}, "cx", false},
      {{"\\*"}, "*", true},  // a backslash quotes
      {{"\\*"}, "x", false},
      {{"*.o", "tmp*"}, "tmpfile", true},
      {{"*.o", "tmp*"}, "x.o", true},
      {{"*.o", "tmp*"}, "main.c", false},
      {{"a b"}, "a b", true},
  };
  for (const MatchCase& c : cases) {
    ScanOptions options;
    options.exclude = c.patterns;
    EXPECT_EQ(Excluded(options, c.name), c.excluded) << c.name;
  }
}

class ScanOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.File("keep.txt", 100);
    tmp.File("drop.log", 1000);
    tmp.File("logs/x.log", 2000);
    tmp.File("logs/y.txt", 30);
    tmp.File("cache/big", 5000);
    r = tmp.path();
  }
  PathNode Scan(const ScanOptions& options) {
    PathNode root = NewPathNode(trees.emplace_back(), r);
    EXPECT_TRUE(ScanWithOptions(root, options).ok());
    return root;
  }
  TempDir tmp;
  std::string r;
  std::deque<Tree> trees;  // the trees scanned, alive as long as the test
};

// A listed directory's own length stays in its own size; it is not passed
// up to its ancestors.
TEST_F(ScanOptionsTest, ExcludedEntriesAreNotInTheTreeNorInAnyTotal) {
  const int64_t root_len = tmp.StatSize(""), logs_len = tmp.StatSize("logs"),
                cache_len = tmp.StatSize("cache");
  auto dir = [](int64_t size, int count) {
    return "0 " + std::to_string(size) + " " + std::to_string(count);
  };
  struct Case {
    std::vector<std::string> exclude;
    std::map<std::string, std::string> tree;
  };
  const std::vector<Case> cases = {
      {{"*.log"},
       {{r, dir(root_len + 100 + 30 + 5000, 6)},
        {r + "/keep.txt", "1 100 1"},
        {r + "/logs", dir(logs_len + 30, 2)},
        {r + "/logs/y.txt", "1 30 1"},
        {r + "/cache", dir(cache_len + 5000, 2)},
        {r + "/cache/big", "1 5000 1"}}},
      // Given twice, as --exclude twice: both apply; a directory goes whole.
      {{"*.log", "cache"},
       {{r, dir(root_len + 100 + 30, 4)},
        {r + "/keep.txt", "1 100 1"},
        {r + "/logs", dir(logs_len + 30, 2)},
        {r + "/logs/y.txt", "1 30 1"}}},
      // Everything: the top itself is never an entry of the listing.
      {{"*"}, {{r, dir(root_len, 1)}}},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      ScanOptions options;
      options.exclude = c.exclude;
      options.threads = threads;
      EXPECT_EQ(Describe(Scan(options)), c.tree) << c.exclude.size() << " patterns, " << threads;
    }
  }
}

TEST_F(ScanOptionsTest, ManagerScansAndRefreshesWithItsOptions) {
  auto m = NewNodeManager();
  ScanOptions options;
  options.exclude = {"*.log"};
  m->SetScanOptions(options);
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_EQ(m->Root().GetChild(r + "/drop.log"), nullptr);
  ASSERT_TRUE(m->GoIn(r + "/logs").ok());
  tmp.File("logs/new.log", 7);
  tmp.File("logs/new.txt", 9);
  ASSERT_TRUE(m->Refresh().ok());
  const PathNode logs = m->GetCurrentNode();
  EXPECT_EQ(logs.GetChild(r + "/logs/new.log"), nullptr);
  EXPECT_EQ(logs.GetChild(r + "/logs/x.log"), nullptr);
  ASSERT_NE(logs.GetChild(r + "/logs/new.txt"), nullptr);
  EXPECT_EQ(m->Root().GetSize(), tmp.StatSize("") + 100 + 30 + 9 + 5000);
  EXPECT_EQ(m->Root().GetCount(), 7);
}

// A tmpfs mounted on a directory of the tree, for as long as it lives.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& dir) : dir_(dir) {
    mounted = mount("tarvex-test", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TmpfsMount() {
    if (mounted) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted = false;

 private:
  std::string dir_;
};

TEST_F(ScanOptionsTest, OneFileSystemLeavesOtherFileSystemsUnlisted) {
  tmp.Dir("mnt");
  TmpfsMount guard(r + "/mnt");
  if (!guard.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  tmp.File("mnt/inside", 4000);
  tmp.File("mnt/sub/deeper", 60);
  const int64_t mnt_len = tmp.StatSize("mnt");
  ASSERT_NE(mnt_len, 0);  // tmpfs gives a directory a length of its own
  const int64_t rest = tmp.StatSize("") + 100 + 1000 + 2000 + 30 + 5000;

  ScanOptions options;
  options.one_file_system = true;
  PathNode kept = Scan(options);
  PathNode mnt = kept.GetChild(r + "/mnt");
  ASSERT_NE(mnt, nullptr);
  EXPECT_EQ(Describe(mnt), (std::map<std::string, std::string>{
                                {r + "/mnt", "2 " + std::to_string(mnt_len) + " 1"}}));
  EXPECT_EQ(kept.GetSize(), rest + mnt_len);
  EXPECT_EQ(kept.GetCount(), 9);

  PathNode crossed = Scan(ScanOptions());
  mnt = crossed.GetChild(r + "/mnt");
  ASSERT_NE(mnt, nullptr);
  EXPECT_EQ(mnt.GetType(), NodeDir);
  EXPECT_EQ(mnt.GetCount(), 4);
  EXPECT_EQ(crossed.GetSize(), rest + 4000 + 60);

  // An unlisted directory passes its own length up, a listed one does not.
  // Scanning from inside the other file system keeps to that one.
  PathNode inner = NewPathNode(trees.emplace_back(), r + "/mnt");
  ASSERT_TRUE(ScanWithOptions(inner, options).ok());
  EXPECT_EQ(inner.GetType(), NodeDir);
  EXPECT_EQ(inner.GetCount(), 4);
}

// A bind mount has the device number of what it shows: -x still leaves
// it unlisted, by its mount of its own.
TEST_F(ScanOptionsTest, OneFileSystemLeavesBindMountsUnlisted) {
  tmp.File("elsewhere/big", 70000);
  tmp.Dir("bound");
  const std::string bound = r + "/bound";
  if (mount((r + "/elsewhere").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not permitted here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{bound};
  ScanOptions options;
  options.one_file_system = true;
  PathNode kept = Scan(options);
  PathNode node = kept.GetChild(bound);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Describe(node), (std::map<std::string, std::string>{
                                 {bound, "2 " + std::to_string(tmp.StatSize("bound")) + " 1"}}));
  PathNode crossed = Scan(ScanOptions());
  EXPECT_EQ(crossed.GetChild(bound).GetCount(), 2);
}

}  // namespace
}  // namespace tarvex::node
