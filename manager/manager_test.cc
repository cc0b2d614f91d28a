#include "manager/manager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

#include "testing/test_tree.h"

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
  EXPECT_EQ(Mtimes(m->Root()), Mtimes(fresh->Root()));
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

// A time is the newest below: when the newest entry grows older, a refresh
// of its directory brings every time above it down to what is left.
TEST_F(ManagerTest, RefreshTakesBackTimesThatAreGone) {
  auto set_mtime = [&](const std::string& rel, int64_t t) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (r + (rel.empty() ? "" : "/") + rel).c_str(), times, 0), 0);
  };
  for (const char* rel : {"big", "sub/a", "empty-file", "sub/deeper", "sub", ""}) set_mtime(rel, 1000);
  set_mtime("sub/deeper/b", 4000000000);
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_EQ(m->Root().GetMtime(), 4000000000);
  set_mtime("sub/deeper/b", 2000);
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->GoIn(r + "/sub/deeper").ok());
  ASSERT_TRUE(m->Refresh().ok());
  EXPECT_EQ(Mtimes(m->Root()), NewestMtimesOnDisk(r));
  EXPECT_EQ(m->Root().GetMtime(), 2000);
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
    EXPECT_EQ(DiskUsages(m->Root()), DiskUsages(fresh->Root())) << "change " << i;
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

// The generation changes with every change of the tree and nothing else;
// the snapshot flag follows where the tree came from.
TEST_F(ManagerTest, GenerationAndSnapshotFlagFollowTheTree) {
  InTempWorkDir work;
  // Enough nodes that a delete leaves too little garbage to renumber them.
  for (int i = 0; i < 40; ++i) tmp.File("many/" + std::to_string(i), i);
  ASSERT_TRUE(m->SetRootPath(r));
  ScanControl stopped;
  stopped.Stop();
  Tree built;
  built.NewNode("built");
  struct Step {
    const char* what;
    std::function<Status()> run;
    bool ok;
    bool changes;
    bool from_snapshot;
    bool has_mtimes;
  };
  const Step steps[] = {
      {"scan", [&] { return m->Scan(); }, true, true, false, true},
      {"moves", [&] { return m->GoIn(r + "/sub"); }, true, false, false, true},
      {"save", [&] { return m->SaveToFile(); }, true, false, false, true},
      {"load", [&] { return m->LoadFromFile(); }, true, true, true, false},
      {"refresh below the top",
       [&] { return m->GoIn(r + "/sub").ok() ? m->Refresh() : Status::Error("no sub"); }, true,
       true, true, false},
      {"failed load", [&] { return m->LoadFromPath(r + "/missing"); }, false, false, true, false},
      {"stopped scan", [&] { return m->Scan(&stopped); }, false, false, true, false},
      {"scan after a load", [&] { return m->Scan(); }, true, true, false, true},
      {"delete", [&] { return m->Delete(m->Root().GetChild(r + "/empty-file")); }, true, true,
       false, true},
      {"refused delete", [&] { return m->Delete(m->Root()); }, false, false, false, true},
      {"load of a named file", [&] { return m->LoadFromPath(kSnapshotFile); }, true, true, true,
       false},
      {"a tree built in memory",
       [&] {
         m->ReplaceTree(std::move(built));
         return Status();
       },
       true, true, false, false},
  };
  uint64_t generation = m->Generation();
  for (const Step& s : steps) {
    EXPECT_EQ(s.run().ok(), s.ok) << s.what;
    EXPECT_EQ(m->Generation() != generation, s.changes) << s.what;
    EXPECT_EQ(m->FromSnapshot(), s.from_snapshot) << s.what;
    EXPECT_EQ(m->HasMtimes(), s.has_mtimes) << s.what;
    generation = m->Generation();
  }
}

// Entering a row's own node: the same answers as entering by path, without
// the search.
TEST_F(ManagerTest, GoInWithTheChildItself) {
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  PathNode sub = m->Root().GetChild(r + "/sub");
  PathNode deeper = sub.GetChild(r + "/sub/deeper");
  EXPECT_EQ(m->GoIn(PathNode()).Text(), "children not found");
  EXPECT_EQ(m->GoIn(deeper).Text(), "children not found");  // not a child of the top
  EXPECT_EQ(m->GoIn(m->Root().GetChild(r + "/big")).Text(), "not a directory");
  EXPECT_EQ(m->GetCurrentNode(), m->Root());
  ASSERT_TRUE(m->GoIn(sub).ok());
  ASSERT_TRUE(m->GoIn(deeper).ok());
  EXPECT_EQ(m->GetCurrentNode().GetPath(), r + "/sub/deeper");
}

// A scan that succeeds says how many entries it could not read: their
// status or their listing failed.
TEST_F(ManagerTest, ScansCountWhatTheyCouldNotRead) {
  tmp.File("ok/file", 10);
  tmp.File("noexec/a", 1);  // listable, but its entries' status cannot be read
  tmp.File("noexec/b", 2);
  tmp.Dir("one/locked");  // cannot be listed
  tmp.Dir("locked");
  ASSERT_EQ(chmod(r.c_str(), 0755), 0);
  for (const char* dir : {"ok", "noexec", "one", "sub", "sub/deeper"}) {
    ASSERT_EQ(chmod((r + "/" + dir).c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod((r + "/noexec").c_str(), 0444), 0);
  ASSERT_EQ(chmod((r + "/one/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((r + "/locked").c_str(), 0), 0);
  // Where the current directory is for each refresh, and what it says.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"", "4 entries could not be read"},      // a full scan
      {"noexec", "2 entries could not be read"},
      {"one", "1 entry could not be read"},
      {"ok", ""},
      {"sub/deeper", ""},
  };
  std::string want, said = RunAsNobody([&] {
    std::string out;
    for (const auto& [dir, notice] : steps) {
      if (!m->SetRootPath(r) || !m->Scan().ok()) return out + "scan failed";
      std::string at = r;
      for (size_t from = 0; !dir.empty() && from <= dir.size();) {
        size_t to = std::min(dir.find('/', from), dir.size());
        at += "/" + dir.substr(from, to - from);
        if (!m->GoIn(at).ok()) return out + "cannot go into " + at;
        from = to + 1;
      }
      if (!dir.empty() && !m->Refresh().ok()) return out + "refresh failed";
      out += dir + ": " + m->ScanNotice() + "\n";
    }
    return out;
  });
  for (const auto& [dir, notice] : steps) want += dir + ": " + notice + "\n";
  EXPECT_EQ(said, want);
}

// 'f' on a directory that has gone: the refresh succeeds, the directory is
// what its scan recorded, and the notice says it is gone. At the top, where
// nothing could take its place, the tree stays and the refresh fails.
TEST_F(ManagerTest, RefreshSaysWhenTheDirectoryIsGone) {
  ASSERT_TRUE(m->SetRootPath(r));
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_EQ(m->ScanNotice(), "");
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->GoIn(r + "/sub/deeper").ok());
  std::filesystem::remove_all(r + "/sub");
  ASSERT_TRUE(m->Refresh().ok());
  EXPECT_EQ(m->ScanNotice(), r + "/sub/deeper no longer exists");
  EXPECT_EQ(m->GetCurrentNode().GetType(), NodeOther);
  ASSERT_TRUE(m->GoOut().ok());
  ASSERT_TRUE(m->GoOut().ok());
  tmp.File("new", 5);
  ASSERT_TRUE(m->Refresh().ok());  // at the top: a full scan
  EXPECT_EQ(m->ScanNotice(), "");
  EXPECT_EQ(m->Root().GetChild(r + "/sub"), nullptr);
  const auto tree = Describe(m->Root());
  const std::string moved = r + "-moved";
  ASSERT_EQ(rename(r.c_str(), moved.c_str()), 0);
  EXPECT_EQ(m->Refresh().Text(), r + " no longer exists");
  EXPECT_EQ(Describe(m->Root()), tree);
  ASSERT_EQ(rename(moved.c_str(), r.c_str()), 0);
}

// Totals held at the 64-bit limit by sparse files of 2^63 - 1 bytes: a
// refresh brings every total to what a fresh scan gives, held or not.
TEST_F(ManagerTest, RefreshAtTheLimits) {
  constexpr int64_t kMax = INT64_MAX;
  TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string t = tmpfs.path();
  tmpfs.dir().File("a/f", kMax);
  tmpfs.dir().File("b/g", kMax);
  ASSERT_TRUE(m->SetRootPath(t));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_EQ(m->Root().GetSize(), kMax);
  // The file changed, the directory refreshed, the top's total after.
  struct Step {
    const char* file;
    int64_t size;
    const char* dir;
    bool held;
  };
  const Step steps[] = {
      {"a/f", 10, "a", true},          // b still holds it at the limit
      {"b/g", 20, "b", false},         // the held total comes back down
      {"b/g", kMax - (1 << 20), "b", false},  // just below the limit
      {"b/new", 1 << 21, "b", true},          // over it again
      {"a/d/h", kMax, "a", true},      // held further below as well
      {"a/d/h", 0, "a", true},
  };
  auto fresh = NewNodeManager();
  ASSERT_TRUE(fresh->SetRootPath(t));
  for (const Step& s : steps) {
    tmpfs.dir().File(s.file, s.size);
    ASSERT_TRUE(m->GoIn(t + "/" + s.dir).ok());
    ASSERT_TRUE(m->Refresh().ok()) << s.file;
    ASSERT_TRUE(m->GoOut().ok());
    ASSERT_TRUE(fresh->Scan().ok());
    EXPECT_EQ(Describe(m->Root()), Describe(fresh->Root())) << s.file << " " << s.size;
    EXPECT_EQ(m->Root().GetSize() == kMax, s.held) << s.file << " " << s.size;
  }
}

// A snapshot may hold figures at both limits: a refresh below them sums
// without overflowing, and a total held at a limit that the change leads
// back from is summed anew from what lies below it.
TEST(ManagerLimitsTest, RefreshBelowASnapshotAtTheLimits) {
  InTempWorkDir work;
  const std::string r = work.path() + "/top";
  std::filesystem::create_directories(r + "/sub");
  {
    std::ofstream(r + "/sub/x") << "12345";
  }
  // The top's size at the upper limit, its count far above what its
  // children give: the refresh moves neither.
  const std::string json = R"({"path":")" + r + R"(","children":{")" + r + R"(/sub":{"path":")" + r +
                           R"(/sub","children":{")" + r + R"(/sub/x":{"path":")" + r +
                           R"(/sub/x","count":1,"type":1,"size":0}},)"
                           R"("count":2,"type":0,"size":0}},)"
                           R"("count":9223372036854775807,"type":0,"size":9223372036854775807})";
  Tree saved;
  PathNode top = NewPathNode(saved, "");
  ASSERT_TRUE(top.UnmarshalJSON(json).ok());
  ASSERT_TRUE(top.ToJSON(kSnapshotFile, StoreGzip).ok());
  auto m = NewNodeManager();
  ASSERT_TRUE(m->LoadFromFile().ok());
  ASSERT_TRUE(m->GoIn(r + "/sub").ok());
  ASSERT_TRUE(m->Refresh().ok());
  struct stat st;
  ASSERT_EQ(lstat((r + "/sub").c_str(), &st), 0);
  EXPECT_EQ(Describe(m->Root()),
            (std::map<std::string, std::string>{
                {r, "0 9223372036854775807 9223372036854775807"},  // the size only rose: held
                {r + "/sub", "0 " + std::to_string(st.st_size + 5) + " 2"},
                {r + "/sub/x", "1 5 1"},
            }));
}

}  // namespace
}  // namespace tarvex::node
