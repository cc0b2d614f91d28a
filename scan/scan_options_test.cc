#include "scan/scan_options.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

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

// A file system mounted on a directory of the tree, for as long as it lives.
class Mount {
 public:
  Mount(const std::string& dir, const char* type, const char* data = nullptr) : dir_(dir) {
    mounted = mount("tarvex-test", dir.c_str(), type, 0, data) == 0;
  }
  ~Mount() {
    if (mounted) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted = false;

 private:
  std::string dir_;
};

TEST_F(ScanOptionsTest, OneFileSystemLeavesOtherFileSystemsUnlisted) {
  tmp.Dir("mnt");
  Mount guard(r + "/mnt", "tmpfs", "size=1m");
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

// A directory holding a valid cache tag stays a single unlisted entry; a tag
// that does not begin with the signature, or is no regular file, tags
// nothing.
TEST_F(ScanOptionsTest, CacheTaggedDirectoriesStayUnlisted) {
  const std::string sig(kCacheTagSignature);
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> tag;  // makes cache/CACHEDIR.TAG
    bool tagged;
  };
  const std::vector<Case> cases = {
      {"the signature and a comment",
       [&](const std::string& d) { WriteFile(d + "/CACHEDIR.TAG", sig + "\n# made by a test\n"); },
       true},
      {"the signature alone", [&](const std::string& d) { WriteFile(d + "/CACHEDIR.TAG", sig); }, true},
      {"one byte of it wrong",
       [&](const std::string& d) {
         std::string bad = sig;
         bad.back() = '6';
         WriteFile(d + "/CACHEDIR.TAG", bad + "\n");
       },
       false},
      {"cut short", [&](const std::string& d) { WriteFile(d + "/CACHEDIR.TAG", sig.substr(0, 42)); }, false},
      {"in lower case",
       [&](const std::string& d) { WriteFile(d + "/CACHEDIR.TAG", "signature: 8a477f597d28d172789f06886806bc55"); },
       false},
      {"a symbolic link to a good tag",
       [&](const std::string& d) {
         WriteFile(tmp.path() + "/good.tag", sig);
         ASSERT_EQ(symlink((tmp.path() + "/good.tag").c_str(), (d + "/CACHEDIR.TAG").c_str()), 0);
       },
       false},
      {"a directory", [&](const std::string& d) { ASSERT_EQ(mkdir((d + "/CACHEDIR.TAG").c_str(), 0755), 0); },
       false},
  };
  for (const Case& c : cases) {
    TempDir t;
    t.File("keep.txt", 100);
    t.File("cache/big", 5000);
    t.File("cache/deeper/more", 70);
    const std::string cache = t.path() + "/cache";
    r = t.path();
    c.tag(cache);
    const int64_t cache_len = t.StatSize("cache");
    for (bool option : {false, true}) {
      ScanOptions options;
      options.exclude_caches = option;
      PathNode root = Scan(options);
      PathNode dir = root.GetChild(cache);
      ASSERT_NE(dir, nullptr) << c.what;
      if (option && c.tagged) {
        // Kept as an entry that was not listed, like a directory of another
        // file system with -x: its own length, one item.
        EXPECT_EQ(Describe(dir), (std::map<std::string, std::string>{
                                     {cache, "2 " + std::to_string(cache_len) + " 1"}}))
            << c.what;
        EXPECT_EQ(root.GetCount(), 3) << c.what;
        EXPECT_EQ(root.GetSize(), t.StatSize("") + 100 + cache_len) << c.what;
      } else {
        EXPECT_EQ(dir.GetType(), NodeDir) << c.what << (option ? " with" : " without");
        EXPECT_NE(dir.GetChild(cache + "/big"), nullptr) << c.what;
        EXPECT_EQ(root.GetCount(), 7) << c.what;  // the tag, whatever it is, is an entry
      }
    }
  }
}

// A tag met in a later batch of a huge listing undoes what the earlier
// batches made.
TEST_F(ScanOptionsTest, CacheTagAfterManyEntriesStillTags) {
  tmp.Dir("cache/many");
  for (int i = 0; i < 3000; ++i) WriteFile(r + "/cache/many/entry-with-a-long-name-" + std::to_string(i), "");
  WriteFile(r + "/cache/many/CACHEDIR.TAG", std::string(kCacheTagSignature));
  ScanOptions options;
  options.exclude_caches = true;
  PathNode root = Scan(options);
  PathNode many = root.GetChild(r + "/cache").GetChild(r + "/cache/many");
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many.GetType(), NodeOther);
  EXPECT_EQ(many.FirstChild(), nullptr);
  EXPECT_EQ(root.GetCount(), 9);
}

struct KernelFsCase {
  const char* type;
  long magic;
  bool kernel;
};

TEST(KernelFileSystemTest, TypesByTheirMagicNumbers) {
  const std::vector<KernelFsCase> cases = {
      {"proc", 0x9fa0, true},           {"sysfs", 0x62656572, true},
      {"cgroup2", 0x63677270, true},    {"cgroup", 0x27e0eb, true},
      {"debugfs", 0x64626720, true},    {"tracefs", 0x74726163, true},
      {"devpts", 0x1cd1, true},         {"securityfs", 0x73636673, true},
      {"bpf", static_cast<long>(0xcafe4a11), true},
      {"ext4", 0xef53, false},          {"tmpfs", 0x01021994, false},
      {"xfs", 0x58465342, false},       {"btrfs", 0x9123683e, false},
      {"nfs", 0x6969, false},           {"overlayfs", 0x794c7630, false},
  };
  for (const KernelFsCase& c : cases) EXPECT_EQ(IsKernelFileSystem(c.magic), c.kernel) << c.type;
}

// Told by the type of the file system, not by the path: a proc and a sysfs
// mounted anywhere are left unlisted, a tmpfs is listed.
TEST_F(ScanOptionsTest, KernelFileSystemsStayUnlistedWhereverMounted) {
  tmp.Dir("p");
  tmp.Dir("s");
  tmp.Dir("t");
  Mount proc(r + "/p", "proc");
  Mount sys(r + "/s", "sysfs");
  Mount tmpfs(r + "/t", "tmpfs");
  if (!proc.mounted || !sys.mounted || !tmpfs.mounted) GTEST_SKIP() << "mounting is not permitted here";
  tmp.File("t/inside", 10);
  ScanOptions options;
  options.exclude_kernfs = true;
  options.exclude = {"[0-9]*", "sys", "net", "fs", "kernel", "devices", "bus", "class"};  // a smaller /proc and /sys
  PathNode root = Scan(options);
  for (const char* kernel : {"/p", "/s"}) {
    PathNode n = root.GetChild(r + kernel);
    ASSERT_NE(n, nullptr) << kernel;
    EXPECT_EQ(n.GetType(), NodeOther) << kernel;
    EXPECT_EQ(n.GetCount(), 1) << kernel;
  }
  EXPECT_EQ(root.GetChild(r + "/t").GetType(), NodeDir);
  EXPECT_EQ(root.GetChild(r + "/t").GetCount(), 2);

  options.exclude_kernfs = false;
  root = Scan(options);
  EXPECT_EQ(root.GetChild(r + "/p").GetType(), NodeDir);
  EXPECT_GT(root.GetChild(r + "/p").GetCount(), 1);
  // The top is listed whatever it is: the user asked for it.
  options.exclude_kernfs = true;
  PathNode top = NewPathNode(trees.emplace_back(), r + "/p");
  ASSERT_TRUE(ScanWithOptions(top, options).ok());
  EXPECT_EQ(top.GetType(), NodeDir);
  EXPECT_GT(top.GetCount(), 1);
}

// On the real root, /proc is left out of the listing.
TEST(KernelFileSystemTest, ProcOnTheRootStaysUnlisted) {
  struct statfs fs;
  if (statfs("/proc", &fs) != 0 || !IsKernelFileSystem(fs.f_type)) GTEST_SKIP() << "no /proc here";
  ScanOptions options;
  options.exclude_kernfs = true;
  // Everything else at the top is left out, to keep the scan short.
  for (const std::string& name : Entries("/")) {
    if (name != "proc") options.exclude.emplace_back(name);
  }
  Tree tree;
  PathNode root = NewPathNode(tree, "/");
  ASSERT_TRUE(ScanWithOptions(root, options).ok());
  PathNode proc = root.GetChild("//proc");
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc.GetType(), NodeOther);
  EXPECT_EQ(proc.GetCount(), 1);
  EXPECT_EQ(root.GetCount(), 2);
}

}  // namespace
}  // namespace tarvex::node
