// The manager's delete: the tree after it is the tree a new scan finds, in
// every figure of every node; refusals touch nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

// The node at `rel` below the root ("" for the root), found by full paths
// as the browser finds them.
PathNode Find(const NodeManager& m, const std::string& rel) {
  PathNode n = m.Root();
  std::string path = n.GetPath();
  size_t start = 0;
  while (n && start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    path += "/" + rel.substr(start, end - start);
    n = n.GetChild(path);
    start = end + 1;
  }
  return n;
}

// Makes `rel` (a directory below the root) the current directory.
void GoTo(NodeManager& m, const std::string& rel) {
  while (m.GetCurrentNode() != m.Root()) ASSERT_TRUE(m.GoOut().ok());
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    ASSERT_TRUE(m.GoIn(Find(m, rel.substr(0, end)).GetPath()).ok()) << rel;
    start = end + 1;
  }
}

// Expects the tree of `m` to be, node for node, what a new scan finds.
void ExpectAsScanned(const NodeManager& m, const std::string& context) {
  auto fresh = NewNodeManager();
  ASSERT_TRUE(fresh->SetRootPath(m.Root().GetPath()));
  ASSERT_TRUE(fresh->Scan().ok());
  EXPECT_EQ(Describe(m.Root()), Describe(fresh->Root())) << context;
  EXPECT_EQ(DiskUsages(m.Root()), DiskUsages(fresh->Root())) << context;
  EXPECT_EQ(Mtimes(m.Root()), Mtimes(fresh->Root())) << context;
}

void Write(const std::string& path, size_t bytes) {
  std::ofstream(path) << std::string(bytes, 'x');
}

// Files with data (so with disk usage), one of them under three names,
// two inside one directory and one in its sibling; a sparse file; a link;
// an empty directory; a chain.
void MakeTree(TempDir& tmp) {
  const std::string r = tmp.path();
  tmp.Dir("a/b");
  tmp.Dir("a/c");
  tmp.Dir("d/e/f/g");
  tmp.Dir("empty");
  Write(r + "/a/b/big", 100000);
  Write(r + "/a/b/linked", 70000);
  ASSERT_EQ(link((r + "/a/b/linked").c_str(), (r + "/a/b/again").c_str()), 0);
  ASSERT_EQ(link((r + "/a/b/linked").c_str(), (r + "/a/c/third").c_str()), 0);
  Write(r + "/a/c/small", 10);
  Write(r + "/d/e/f/g/file", 4096);
  Write(r + "/d/e/beside", 5000);
  tmp.File("sparse", int64_t{1} << 30);
  tmp.Symlink("a", "link");
  // Every time long past, so that the new time of the directory that held
  // a deleted entry shows.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
  for (const auto& [path, newest] : NewestMtimesOnDisk(r)) {
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
}

struct DeleteCase {
  const char* entry;
  const char* current;        // shown before
  bool refresh;               // 'f' on it first
  const char* current_after;  // shown after
};
void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.entry << " from " << c.current << (c.refresh ? " refreshed" : "");
}

class DeleteTest : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteTest, TreeIsWhatANewScanFinds) {
  const DeleteCase& c = GetParam();
  TempDir tmp;
  MakeTree(tmp);
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(tmp.path()));
  ASSERT_TRUE(m->Scan().ok());
  GoTo(*m, c.current);
  if (c.refresh) {
    ASSERT_TRUE(m->Refresh().ok());
  }
  PathNode entry = Find(*m, c.entry);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(m->CanDelete(entry).ok());
  Status st = m->Delete(entry);
  ASSERT_TRUE(st.ok()) << st.Text();
  struct stat ignored;
  EXPECT_NE(lstat((tmp.path() + "/" + c.entry).c_str(), &ignored), 0);
  EXPECT_FALSE(Find(*m, c.entry));
  EXPECT_EQ(m->GetCurrentNode(), Find(*m, c.current_after));
  ExpectAsScanned(*m, c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeleteTest,
    ::testing::Values(DeleteCase{"a/b", "a", false, "a"},
                      DeleteCase{"a/b", "a/b", false, "a"},  // was shown: its parent is now
                      DeleteCase{"a/b/linked", "a/b", false, "a/b"},
                      DeleteCase{"a/c/third", "a/c", false, "a/c"},
                      DeleteCase{"a/c", "", false, ""},
                      DeleteCase{"a", "a/c", false, ""},
                      DeleteCase{"d/e", "d/e/f", false, "d"},
                      DeleteCase{"link", "", false, ""},
                      DeleteCase{"empty", "", false, ""},
                      DeleteCase{"sparse", "", false, ""},
                      // Below a refreshed directory, and that directory itself.
                      DeleteCase{"a/b/big", "a", true, "a"},
                      DeleteCase{"a/b", "a/b", true, "a"}));

// On a tmpfs: its directories shrink with their entries, so the length of
// the directory that held the entry follows; and a file of 2^63 - 1 bytes
// holds the totals above it at the limit, which a delete must bring back
// to what is left (a second one keeps its directory there).
TEST(DeleteOnTmpfsTest, ParentLengthAndHeldTotalsFollow) {
  TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  TempDir& tmp = tmpfs.dir();
  MakeTree(tmp);
  tmp.File("huge/f", INT64_MAX);
  tmp.File("huge/g", INT64_MAX);
  tmp.File("held/h", INT64_MAX);
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(tmp.path()));
  ASSERT_TRUE(m->Scan().ok());
  const int64_t a_length = tmp.StatSize("a");
  ASSERT_TRUE(m->Delete(Find(*m, "a/c")).ok());
  ASSERT_NE(tmp.StatSize("a"), a_length);  // the case this is about
  ExpectAsScanned(*m, "a/c");
  for (const char* rel : {"huge/f", "held", "huge"}) {
    ASSERT_EQ(m->Root().GetSize(), INT64_MAX);
    ASSERT_TRUE(m->Delete(Find(*m, rel)).ok());
    ExpectAsScanned(*m, rel);
  }
  EXPECT_LT(m->Root().GetSize(), INT64_MAX);
}

// A chain far past the path limit goes whole, and the totals follow.
TEST(DeleteChainTest, FiveThousandLevels) {
  constexpr int kDepth = 5000;
  TempDir tmp;
  Write(tmp.path() + "/keep", 9);
  tmp.Chain(kDepth, "bottom", 7);

  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(tmp.path()));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_EQ(m->Root().GetCount(), kDepth + 3);
  Status st = m->Delete(Find(*m, "d"));
  ASSERT_TRUE(st.ok()) << st.Text();
  struct stat ignored;
  EXPECT_NE(lstat((tmp.path() + "/d").c_str(), &ignored), 0);
  EXPECT_EQ(m->Root().GetCount(), 2);
  EXPECT_EQ(m->Root().GetSize(), tmp.StatSize("") + 9);
  ExpectAsScanned(*m, "chain");
}

// Refused, with the reason, and nothing changes: not the disk, not the
// tree.
struct RefusalCase {
  const char* name;
  std::function<void(NodeManager&, const std::string& work)> setup;
  const char* entry;
  const char* text;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NothingChanges) {
  const RefusalCase& c = GetParam();
  TempDir tmp;
  MakeTree(tmp);
  InTempWorkDir work;
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(tmp.path()));
  ASSERT_TRUE(m->Scan().ok());
  c.setup(*m, work.path());
  const auto disk = ListDisk(tmp.path());
  const auto tree = Describe(m->Root());
  PathNode entry = Find(*m, c.entry);
  ASSERT_TRUE(entry);
  EXPECT_EQ(m->CanDelete(entry).Text(), c.text);
  EXPECT_EQ(m->Delete(entry).Text(), c.text);
  m->SetTrashSettings({work.path() + "/Trash", getuid(), nullptr});
  EXPECT_EQ(m->Delete({Find(*m, "a/c/small"), entry}, Disposal::kTrash).Text(), c.text);
  EXPECT_FALSE(std::filesystem::exists(work.path() + "/Trash"));
  EXPECT_EQ(ListDisk(tmp.path()), disk);
  EXPECT_EQ(Describe(m->Root()), tree);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    ::testing::Values(
        RefusalCase{"ReadOnly", [](NodeManager& m, const std::string&) { m.SetReadOnly(true); },
                    "a/b", kDeleteReadOnly},
        RefusalCase{"Root", [](NodeManager&, const std::string&) {}, "", kDeleteRoot},
        RefusalCase{"LoadedSnapshot",
                    [](NodeManager& m, const std::string&) {
                      ASSERT_TRUE(m.SaveToFile().ok());
                      ASSERT_TRUE(m.LoadFromFile().ok());
                    },
                    "a/b", kDeleteFromSnapshot},
        RefusalCase{"SnapshotFromTheCommandLine",
                    [](NodeManager& m, const std::string& work) {
                      ASSERT_TRUE(m.SaveToPath(work + "/snap.json.gz").ok());
                      ASSERT_TRUE(m.LoadFromPath(work + "/snap.json.gz").ok());
                    },
                    "sparse", kDeleteFromSnapshot},
        // A refresh makes one directory match the disk, not the rest.
        RefusalCase{"LoadedSnapshotWithADirectoryRefreshed",
                    [](NodeManager& m, const std::string&) {
                      ASSERT_TRUE(m.SaveToFile().ok());
                      ASSERT_TRUE(m.LoadFromFile().ok());
                      GoTo(m, "a");
                      ASSERT_TRUE(m.Refresh().ok());
                    },
                    "a/b", kDeleteFromSnapshot}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A scan after a load brings deleting back; turning read-only off too.
TEST(DeleteAfterRefusalTest, ScanAfterLoadAndReadOnlyOff) {
  TempDir tmp;
  MakeTree(tmp);
  InTempWorkDir work;
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(tmp.path()));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->SaveToFile().ok());
  ASSERT_TRUE(m->LoadFromFile().ok());
  m->SetReadOnly(true);
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_EQ(m->Delete(Find(*m, "sparse")).Text(), kDeleteReadOnly);
  m->SetReadOnly(false);
  EXPECT_TRUE(m->Delete(Find(*m, "sparse")).ok());
  ExpectAsScanned(*m, "after the refusals");
}

// What cannot be removed stays and is scanned again, so the tree shows
// what is left; the first failure is told. The delete runs in a child
// process without privileges (CI runs as root, whom permissions do not
// stop).
TEST(DeletePartlyTest, WhatIsLeftIsScannedAgain) {
  TempDir tmp;
  MakeTree(tmp);
  const std::string r = tmp.path();
  tmp.File("a/locked/x", 1);
  tmp.File("a/locked/y", 2);
  tmp.File("a/free/z", 3);
  for (const char* dir : {"", "/a", "/a/free", "/a/b", "/a/c"}) {
    ASSERT_EQ(chmod((r + dir).c_str(), 0777), 0);
  }
  ASSERT_EQ(chmod((r + "/a/locked").c_str(), 0555), 0);
  std::string said = RunAsNobody([&]() -> std::string {
    auto m = NewNodeManager();
    if (!m->SetRootPath(r) || !m->Scan().ok()) return "no scan";
    GoTo(*m, "a/c");
    Status st = m->Delete(Find(*m, "a"));
    if (!st.Text().starts_with("delete " + r + "/a/locked/") ||
        !st.Text().ends_with(": Permission denied")) {
      return "wrong failure: " + st.Text();
    }
    // Left: a, a/locked and its two files; the directory shown, gone,
    // gives way to what is left of the entry.
    PathNode a = Find(*m, "a");
    if (!a || a.GetCount() != 4 || m->GetCurrentNode() != a) return "wrong tree";
    ExpectAsScanned(*m, "partly");
    return ::testing::Test::HasFailure() ? "not as scanned" : "";
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(ListDisk(r + "/a"), (std::map<std::string, std::string>{
                                    {"locked", "d"}, {"locked/x", "f 1"}, {"locked/y", "f 2"}}));
}


// A scanned tree in a manager, with marks set by relative path.
class MarkedTree {
 public:
  explicit MarkedTree(const std::string& root) : m(NewNodeManager()) {
    EXPECT_TRUE(m->SetRootPath(root));
    EXPECT_TRUE(m->Scan().ok());
  }
  void Mark(const std::vector<std::string>& rels) {
    for (const std::string& rel : rels) {
      ASSERT_TRUE(Find(*m, rel)) << rel;
      m->ToggleMark(Find(*m, rel));
    }
  }
  bool Marked(const std::string& rel) const { return m->Marked(Find(*m, rel)); }
  std::unique_ptr<NodeManager> m;
};

// Marks across directories, one inside another marked one: the totals
// count every entry once, disk usage each file once among them all (the
// file with three names has two in a/b and one in a/c), as du finds it.
TEST(MarksTest, TotalsCountEveryEntryOnce) {
  TempDir tmp;
  MakeTree(tmp);
  MarkedTree t(tmp.path());
  t.Mark({"a/b", "a/b/big", "a/c", "a/c/third", "sparse", "d"});
  t.Mark({"d"});  // unmarked again
  EXPECT_FALSE(t.Marked("d"));
  EXPECT_TRUE(t.Marked("a/b/big"));
  const MarkedTotals totals = t.m->GetMarkedTotals();
  EXPECT_EQ(totals.marks, 5);
  // Figures of a scan of their own.
  int64_t size = 0;
  int64_t count = 0;
  for (const char* rel : {"a/b", "a/c", "sparse"}) {
    auto alone = NewNodeManager();
    if (std::string(rel) == "sparse") {
      size += 1 << 30;
      count += 1;
      continue;
    }
    ASSERT_TRUE(alone->SetRootPath(tmp.path() + "/" + rel));
    ASSERT_TRUE(alone->Scan().ok());
    size += alone->Root().GetSize();
    count += alone->Root().GetCount();
  }
  EXPECT_EQ(totals.size, size);
  EXPECT_EQ(totals.count, count);
  struct stat a;
  ASSERT_EQ(lstat((tmp.path() + "/a").c_str(), &a), 0);
  struct stat sparse;
  ASSERT_EQ(lstat((tmp.path() + "/sparse").c_str(), &sparse), 0);
  EXPECT_EQ(totals.disk, Du(tmp.path() + "/a") - a.st_blocks * 512 + sparse.st_blocks * 512);
  EXPECT_EQ(t.m->MarkedTops(),
            (std::vector<PathNode>{Find(*t.m, "a/b"), Find(*t.m, "a/c"), Find(*t.m, "sparse")}));
}

// Marks hold while the tree changes elsewhere (a delete that compacts it
// and renumbers every node included), and go with their nodes: those below
// a refreshed directory (not the directory's own), all of them at a scan
// and at a load.
TEST(MarksTest, HoldUntilTheirNodesGo) {
  TempDir tmp;
  MakeTree(tmp);
  InTempWorkDir work;
  MarkedTree t(tmp.path());
  t.Mark({"d", "d/e/beside", "sparse", "a/c/small"});
  const uint64_t generation = t.m->Generation();
  ASSERT_TRUE(t.m->Delete(Find(*t.m, "a")).ok());
  ASSERT_NE(t.m->Generation(), generation);
  EXPECT_TRUE(t.Marked("d"));
  EXPECT_TRUE(t.Marked("d/e/beside"));
  EXPECT_TRUE(t.Marked("sparse"));
  EXPECT_EQ(t.m->GetMarkedTotals().marks, 3);  // a/c/small went with a
  GoTo(*t.m, "d");
  ASSERT_TRUE(t.m->Refresh().ok());
  EXPECT_TRUE(t.Marked("d"));
  EXPECT_FALSE(t.Marked("d/e/beside"));
  EXPECT_EQ(t.m->GetMarkedTotals().marks, 2);
  ASSERT_TRUE(t.m->SaveToFile().ok());
  ASSERT_TRUE(t.m->Scan().ok());
  EXPECT_FALSE(t.m->HasMarks());
  t.Mark({"sparse"});
  ASSERT_TRUE(t.m->LoadFromFile().ok());
  EXPECT_FALSE(t.m->HasMarks());
}

// The marked entries go together, one inside another included, and the
// tree is what a new scan finds; no mark is left.
TEST(MarksTest, DeleteOfTheMarked) {
  TempDir tmp;
  MakeTree(tmp);
  MarkedTree t(tmp.path());
  t.Mark({"a/b", "a/b/big", "d/e/f", "link", "sparse"});
  GoTo(*t.m, "d/e/f/g");
  RemoveControl control;
  ASSERT_TRUE(t.m->Delete(t.m->MarkedTops(), Disposal::kDelete, &control).ok());
  EXPECT_EQ(ListDisk(tmp.path()), (std::map<std::string, std::string>{
                                      {"a", "d"},
                                      {"a/c", "d"},
                                      {"a/c/small", "f 10"},
                                      {"a/c/third", "f 70000"},
                                      {"d", "d"},
                                      {"d/e", "d"},
                                      {"d/e/beside", "f 5000"},
                                      {"empty", "d"},
                                  }));
  EXPECT_EQ(control.Removed(), 9);  // b and its 3 files; f, g, file; link; sparse
  EXPECT_EQ(control.Bytes(), 100000 + 70000 * 2 + 4096 + 1 + (int64_t{1} << 30));
  EXPECT_EQ(t.m->GetCurrentNode(), Find(*t.m, "d/e"));
  EXPECT_FALSE(t.m->HasMarks());
  ExpectAsScanned(*t.m, "marked");
}

// Stopped between two entries, wherever that falls, a delete has removed
// exactly so many entries, and the tree is what a new scan finds.
TEST(StoppedDeleteTest, TreeIsWhatIsLeft) {
  // one: 150 files, then itself (151); two/sub's 150 files (301).
  for (const int64_t after : {0, 1, 37, 150, 151, 301}) {
    TempDir tmp;
    for (int i = 0; i < 150; ++i) tmp.File("one/f" + std::to_string(i), i);
    for (int i = 0; i < 150; ++i) tmp.File("two/sub/f" + std::to_string(i), 1);
    tmp.File("keep", 3);
    MarkedTree t(tmp.path());
    t.Mark({"one", "two"});
    const size_t before = ListDisk(tmp.path()).size();
    RemoveControl control;
    control.StopAfter(after);
    const Status st = t.m->Delete(t.m->MarkedTops(), Disposal::kDelete, &control);
    EXPECT_EQ(st.Text(), kDeleteStopped) << after;
    EXPECT_EQ(control.Removed(), after);
    EXPECT_EQ(before - ListDisk(tmp.path()).size(), static_cast<size_t>(after));
    ExpectAsScanned(*t.m, "stopped after " + std::to_string(after));
  }
}

// An entry swapped for a symbolic link between the question and its
// removal is left alone and told; the other entries go, and the tree is
// what a new scan finds.
TEST(SwappedBeforeRemovalTest, LinkLeftAlone) {
  for (const Disposal how : {Disposal::kDelete, Disposal::kTrash}) {
    TempDir tmp;
    MakeTree(tmp);
    TempDir home;
    MarkedTree t(tmp.path());
    t.m->SetTrashSettings({home.path() + "/Trash", getuid(), nullptr});
    t.Mark({"a/b", "sparse"});
    const std::vector<PathNode> tops = t.m->MarkedTops();
    std::filesystem::rename(tmp.path() + "/a/b", home.path() + "/moved");
    tmp.Symlink("../d", "a/b");
    const Status st = t.m->Delete(tops, how);
    const std::string verb = how == Disposal::kTrash ? "trash " : "delete ";
    EXPECT_EQ(st.Text(), verb + tmp.path() + "/a/b: no longer a directory: left alone");
    struct stat ignored;
    EXPECT_NE(lstat((tmp.path() + "/sparse").c_str(), &ignored), 0);
    EXPECT_EQ(ListDisk(tmp.path() + "/a/b/"), ListDisk(tmp.path() + "/d"));
    EXPECT_EQ(ReadFile(tmp.path() + "/d/e/beside"), std::string(5000, 'x'));
    if (how == Disposal::kTrash) {
      EXPECT_EQ(Entries(home.path() + "/Trash/files"), std::set<std::string>{"sparse"});
    }
    ExpectAsScanned(*t.m, verb);
  }
}

// Moved to the trash, entries leave the tree as a delete takes them: on a
// tmpfs, whose directories shrink with their entries, into the trash at
// its top (outside the tree scanned).
TEST(TrashOnTmpfsTest, TotalsFollow) {
  TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  TempDir home;
  tmpfs.dir().Dir("root");
  const std::string root = tmpfs.path() + "/root";
  for (int i = 0; i < 40; ++i) tmpfs.dir().File("root/a/f" + std::to_string(i), i);
  tmpfs.dir().File("root/a/sub/g", 5);
  tmpfs.dir().File("root/h", 7);
  MarkedTree t(root);
  t.m->SetTrashSettings({home.path() + "/Trash", getuid(), nullptr});
  t.Mark({"a/sub", "a/f3", "a/f39", "h"});
  const int64_t a_length = tmpfs.dir().StatSize("root/a");
  RemoveControl control;
  ASSERT_TRUE(t.m->Delete(t.m->MarkedTops(), Disposal::kTrash, &control).ok());
  ASSERT_NE(tmpfs.dir().StatSize("root/a"), a_length);
  EXPECT_EQ(control.Removed(), 5);
  EXPECT_EQ(Entries(tmpfs.path() + "/.Trash-" + std::to_string(getuid()) + "/files"),
            (std::set<std::string>{"sub", "f3", "f39", "h"}));
  ExpectAsScanned(*t.m, "trash on a tmpfs");
}

}  // namespace
}  // namespace tarvex::node
