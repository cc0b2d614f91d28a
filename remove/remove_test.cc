// Removal from disk, on real temporary trees: what goes, what stays, and
// that nothing outside the entry is ever reached.
#include "remove/remove.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree/node.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

namespace fs = std::filesystem;

// `listing` without the entries in `gone` and everything below them.
std::map<std::string, std::string> Without(std::map<std::string, std::string> listing,
                                           const std::vector<std::string>& gone) {
  std::erase_if(listing, [&](const auto& kv) {
    for (const std::string& g : gone) {
      if (kv.first == g || kv.first.starts_with(g + "/")) return true;
    }
    return false;
  });
  return listing;
}

// A tree that branches and goes deeper than a few open directories reach,
// with every kind of entry.
void MakeVictim(TempDir& tmp) {
  tmp.File("victim/a/b/c/one", 100);
  tmp.File("victim/a/b/two", 2000);
  tmp.Dir("victim/a/empty");
  tmp.File("victim/a/b/c/d/e/f/g/h/deep", 7);
  tmp.File("victim/a/b/c/d/e/beside", 3);
  tmp.File("victim/x/y/sparse", int64_t{1} << 36);
  tmp.Fifo("victim/x/fifo");
  tmp.File("victim/top", 1);
  tmp.File("victim-sibling", 5);  // a name that the entry's is the start of
  tmp.File("keep/file", 9);
}

// The whole entry goes, whatever the number of directories it may hold
// open (small numbers make it open levels again on the way up).
TEST(RemoveTest, NestedTreeGoesWhole) {
  for (int max_open : {2, 3, kRemoveOpenDirs}) {
    TempDir tmp;
    MakeVictim(tmp);
    Scanned s(tmp.path());
    const auto before = ListDisk(tmp.path());
    RemoveResult r = RemoveFromDisk(s.tree(), s.Find("victim"), max_open);
    EXPECT_EQ(r.status.Text(), "") << max_open;
    EXPECT_TRUE(r.status.ok()) << max_open;
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(ListDisk(tmp.path()), Without(before, {"victim"})) << max_open;
  }
}

// Entries of every kind as entries of their own, and a directory two
// levels down.
TEST(RemoveTest, SingleEntries) {
  for (const char* rel : {"victim/top", "victim/x/fifo", "victim/a/empty", "victim/x/y/sparse",
                          "victim/a/b/c/d/e"}) {
    TempDir tmp;
    MakeVictim(tmp);
    Scanned s(tmp.path());
    const auto before = ListDisk(tmp.path());
    RemoveResult r = RemoveFromDisk(s.tree(), s.Find(rel));
    EXPECT_TRUE(r.status.ok()) << rel << ": " << r.status.Text();
    EXPECT_EQ(ListDisk(tmp.path()), Without(before, {rel})) << rel;
  }
}

// Symbolic links go themselves, wherever they point; what they point to
// stays, byte for byte, also when the link is the entry.
TEST(RemoveTest, LinksGoThemselvesTheirTargetsStay) {
  TempDir tmp;
  tmp.File("outside/dir/inner", 50);
  tmp.File("outside/file", 20);
  tmp.File("victim/plain", 4);
  tmp.Dir("victim/sub");
  tmp.Symlink("../outside/dir", "victim/to-dir");
  tmp.Symlink(tmp.path() + "/outside/dir", "victim/sub/absolute-to-dir");
  tmp.Symlink("../outside/file", "victim/to-file");
  tmp.Symlink("..", "victim/sub/up");
  tmp.Symlink("nowhere", "victim/dangling");
  tmp.Symlink("outside", "alias");
  Scanned s(tmp.path());
  const auto before = ListDisk(tmp.path());
  for (const char* rel : {"victim", "alias"}) {
    RemoveResult r = RemoveFromDisk(s.tree(), s.Find(rel));
    EXPECT_TRUE(r.status.ok()) << rel << ": " << r.status.Text();
  }
  EXPECT_EQ(ListDisk(tmp.path()), Without(before, {"victim", "alias"}));
  EXPECT_EQ(ListDisk(tmp.path()).size(), 4u);  // outside, its dir, inner and file
}

// The disk changes between the scan and the delete. Nothing that is not
// where the scan saw it is entered; the rest of the entry goes.
struct ChangeCase {
  const char* name;
  std::function<void(TempDir&)> change;
  const char* failure;             // after "delete <top>/"; empty for none
  std::vector<std::string> gone;   // what the delete removes, after the change
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, OnlyWhatTheScanSawGoes) {
  const ChangeCase& c = GetParam();
  TempDir tmp;
  tmp.File("outside/precious", 10);
  tmp.File("outside/dir/inner", 11);
  tmp.File("victim/sub/f1", 12);
  tmp.File("victim/sub/deeper/f2", 13);
  tmp.File("victim/file", 14);
  tmp.File("victim/other", 15);
  tmp.Dir("victim/empty");
  Scanned s(tmp.path());
  c.change(tmp);
  const auto before = ListDisk(tmp.path());
  RemoveResult r = RemoveFromDisk(s.tree(), s.Find("victim"));
  EXPECT_TRUE(r.reached);
  if (*c.failure == '\0') {
    EXPECT_TRUE(r.status.ok()) << r.status.Text();
  } else {
    EXPECT_EQ(r.status.Text(), "delete " + tmp.path() + "/" + c.failure);
  }
  EXPECT_EQ(ListDisk(tmp.path()), Without(before, c.gone));
}

void Rename(TempDir& tmp, const std::string& from, const std::string& to) {
  fs::rename(tmp.path() + "/" + from, tmp.path() + "/" + to);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeTest,
    ::testing::Values(
        ChangeCase{"EntrySwappedForALinkToADirectory",
                   [](TempDir& d) {
                     Rename(d, "victim", "moved");
                     d.Symlink("outside", "victim");
                   },
                   "victim: no longer a directory: left alone",
                   {}},
        ChangeCase{"DirectoryBelowSwappedForALink",
                   [](TempDir& d) {
                     Rename(d, "victim/sub", "moved");
                     d.Symlink("../outside", "victim/sub");
                   },
                   "victim/sub: no longer a directory: left alone",
                   {"victim/file", "victim/other", "victim/empty"}},
        ChangeCase{"DirectoryBelowSwappedForAFile",
                   [](TempDir& d) {
                     Rename(d, "victim/sub", "moved");
                     d.File("victim/sub", 3);
                   },
                   "victim/sub: no longer a directory: left alone",
                   {"victim/file", "victim/other", "victim/empty"}},
        // The scan saw it empty, so it is removed without being opened.
        ChangeCase{"EmptyDirectorySwappedForALink",
                   [](TempDir& d) {
                     Rename(d, "victim/empty", "moved");
                     d.File("moved/content", 1);
                     d.Symlink("../moved", "victim/empty");
                   },
                   "victim/empty: no longer a directory: left alone",
                   {"victim/file", "victim/other", "victim/sub"}},
        ChangeCase{"FileSwappedForADirectory",
                   [](TempDir& d) {
                     fs::remove(d.path() + "/victim/file");
                     d.File("victim/file/made-later", 1);
                   },
                   "victim/file: a directory now: left alone",
                   {"victim/sub", "victim/other", "victim/empty"}},
        ChangeCase{"EntryMadeAfterTheScan",
                   [](TempDir& d) { d.File("victim/sub/new", 1); },
                   "victim/sub: it holds entries that were not scanned",
                   {"victim/file", "victim/other", "victim/empty", "victim/sub/f1",
                    "victim/sub/deeper"}},
        ChangeCase{"EntriesGoneSinceTheScan",
                   [](TempDir& d) {
                     fs::remove_all(d.path() + "/victim/sub");
                     fs::remove(d.path() + "/victim/file");
                   },
                   "",
                   {"victim"}},
        ChangeCase{"FileSwappedForALink",
                   [](TempDir& d) {
                     fs::remove(d.path() + "/victim/file");
                     d.Symlink("../outside/precious", "victim/file");
                   },
                   "",
                   {"victim"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Nothing is touched when the way down to the entry has changed.
TEST(RemoveTest, AncestorSwappedForALinkTouchesNothing) {
  TempDir tmp;
  tmp.File("a/b/victim/f", 5);
  tmp.File("outside/b/victim/f", 6);
  Scanned s(tmp.path());
  const NodeId victim = s.Find("a/b/victim");
  Rename(tmp, "a", "moved");
  tmp.Symlink("outside", "a");
  const auto before = ListDisk(tmp.path());
  RemoveResult r = RemoveFromDisk(s.tree(), victim);
  EXPECT_FALSE(r.reached);
  EXPECT_EQ(r.status.Text(), "delete " + tmp.path() + "/a/b/victim: " + tmp.path() +
                                 "/a: no longer a directory: left alone");
  EXPECT_EQ(ListDisk(tmp.path()), before);
}

// A directory on another file system below the entry is not entered: what
// is mounted there stays, and so does the way to it.
TEST(RemoveTest, AnotherFileSystemIsLeftAlone) {
  TempDir tmp;
  tmp.File("victim/file", 1);
  tmp.File("victim/dir/f", 2);
  tmp.Dir("victim/mnt");
  const std::string mnt = tmp.path() + "/victim/mnt";
  // Mounted on a directory inside the tree, which TmpfsDir (a tree of its
  // own on a tmpfs) does not do.
  if (mount("tarvex-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  tmp.File("victim/mnt/precious", 3);
  tmp.File("victim/mnt/deeper/more", 4);
  Scanned s(tmp.path());
  const auto before = ListDisk(tmp.path());
  RemoveResult r = RemoveFromDisk(s.tree(), s.Find("victim"));
  EXPECT_EQ(r.status.Text(),
            "delete " + tmp.path() + "/victim/mnt: on another file system: left alone");
  EXPECT_EQ(ListDisk(tmp.path()), Without(before, {"victim/file", "victim/dir"}));
}

// A bind mount of the same file system has the device number of what it
// shows: below the entry, it is left alone all the same, whether it was
// there at the scan or mounted between the scan and the removal. What it
// shows lies outside the tree and stays whole.
TEST(RemoveTest, BindMountsAreLeftAlone) {
  for (bool after_scan : {false, true}) {
    TempDir tmp;
    tmp.File("outside/precious", 3);
    tmp.File("outside/own", 5);  // the name the scan saw inside the tree
    tmp.File("victim/file", 1);
    tmp.File("victim/mnt/own", 5);
    const std::string mnt = tmp.path() + "/victim/mnt";
    auto bind = [&] { return mount((tmp.path() + "/outside").c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) == 0; };
    std::optional<Scanned> s;
    if (after_scan) s.emplace(tmp.path());
    if (!bind()) GTEST_SKIP() << "bind mounts are not permitted here";
    struct Unmount {
      std::string path;
      ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    if (!after_scan) s.emplace(tmp.path());
    const auto outside = ListDisk(tmp.path() + "/outside");
    RemoveResult r = RemoveFromDisk(s->tree(), s->Find("victim"));
    EXPECT_EQ(r.status.Text(), "delete " + mnt + ": a mount point: left alone") << after_scan;
    EXPECT_EQ(ListDisk(tmp.path() + "/outside"), outside) << after_scan;
    EXPECT_FALSE(fs::exists(tmp.path() + "/victim/file")) << after_scan;
    // The entry itself on a mount of its own: not entered either.
    RemoveResult whole = RemoveFromDisk(s->tree(), s->Find("victim/mnt"));
    EXPECT_EQ(whole.status.Text(), "delete " + mnt + ": a mount point: left alone") << after_scan;
    EXPECT_EQ(ListDisk(tmp.path() + "/outside"), outside) << after_scan;
  }
}

// What the user may not remove stays, with everything above it; the rest
// goes. CI runs as root, whom permissions do not stop, so the removal runs
// in a child process that has given up its privileges.
TEST(RemoveTest, WhatCannotBeRemovedStays) {
  TempDir tmp;
  tmp.File("victim/locked/a", 1);
  tmp.File("victim/locked/b", 2);
  tmp.File("victim/free/c", 3);
  tmp.File("victim/d", 4);
  const std::string r = tmp.path();
  for (const char* dir : {"", "/victim", "/victim/free"}) {
    ASSERT_EQ(chmod((r + dir).c_str(), 0777), 0);
  }
  ASSERT_EQ(chmod((r + "/victim/locked").c_str(), 0555), 0);  // nothing in it can go
  const auto before = ListDisk(r);
  std::string said = RunAsNobody([&]() -> std::string {
    Scanned s(r);
    RemoveResult res = RemoveFromDisk(s.tree(), s.Find("victim"));
    const std::string& text = res.status.Text();
    bool ok = !res.status.ok() && res.reached &&
              text.starts_with("delete " + r + "/victim/locked/") &&
              text.ends_with(": Permission denied");
    return ok ? "" : "wrong result: " + text;
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(ListDisk(r), Without(before, {"victim/free", "victim/d"}));
}

}  // namespace
}  // namespace tarvex::node
