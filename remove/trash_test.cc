// Moves to the trash, on real temporary trees: where each entry goes, what
// its .trashinfo says, the directories made on the way and their modes,
// and what is refused.
#include "remove/trash.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

namespace fs = std::filesystem;

// 2023-11-14T22:13:20 in UTC, which the tests below set as the local time.
constexpr time_t kWhen = 1700000000;
constexpr const char* kWhenText = "2023-11-14T22:13:20";

class UtcClock {
 public:
  UtcClock() {
    const char* tz = getenv("TZ");
    if (tz != nullptr) old_ = tz;
    had_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  ~UtcClock() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TrashSettings Settings(const std::string& home_trash) {
  return {home_trash, getuid(), [] { return kWhen; }};
}

std::string Info(const std::string& recorded) {
  return "[Trash Info]\nPath=" + recorded + "\nDeletionDate=" + kWhenText + "\n";
}

// Permission bits and kind of what is at `path` (not followed).
mode_t Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(TrashInfoPathTest, PercentEncodesAllButUnreservedAndSlashes) {
  const std::map<std::string, std::string> cases = {
      {"/home/u/plain-name_1.txt~", "/home/u/plain-name_1.txt~"},
      {"/a b/c%d", "/a%20b/c%25d"},
      {"/line\nbreak\ttab", "/line%0Abreak%09tab"},
      {"/é/漢", "/%C3%A9/%E6%BC%A2"},
      {"/q?#[]@!$&'()*+,;=", "/q%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {"rel/\x7f\xff", "rel/%7F%FF"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(TrashInfoPath(path), want) << path;
}

// The home trash on the entries' own file system: made where missing with
// mode 0700, each entry in files/ under its own name (a second one of the
// same name under NAME.2), its original absolute path in info/.
TEST(TrashTest, HomeTrashOnTheSameFileSystem) {
  UtcClock utc;
  TempDir tmp;
  tmp.File("tree/a/dir/inner", 30);
  tmp.File("tree/b/dir", 7);  // another "dir", a file this time
  tmp.File("tree/odd name%\n", 5);
  tmp.Symlink("a", "tree/link");
  tmp.File("tree/keep", 9);
  const std::string home = tmp.path() + "/data/Trash";  // data/ does not exist yet
  Scanned s(tmp.path() + "/tree");
  const std::string real = fs::canonical(tmp.path()).string() + "/tree";
  Trash trash(Settings(home));
  const std::vector<std::string> rels = {"a/dir", "b/dir", "odd name%\n", "link"};
  std::vector<NodeId> ids;
  for (const std::string& rel : rels) ids.push_back(s.Find(rel));
  ASSERT_TRUE(trash.Prepare(s.tree(), ids).ok());
  for (const char* made : {"/data", "/data/Trash", "/data/Trash/files", "/data/Trash/info"}) {
    EXPECT_EQ(Mode(tmp.path() + made), S_IFDIR | 0700) << made;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const RemoveResult r = trash.Move(s.tree(), ids[i]);
    EXPECT_TRUE(r.status.ok()) << rels[i] << ": " << r.status.Text();
  }
  EXPECT_EQ(ListDisk(tmp.path() + "/tree"),
            (std::map<std::string, std::string>{{"a", "d"}, {"b", "d"}, {"keep", "f 9"}}));
  EXPECT_EQ(ListDisk(home + "/files"), (std::map<std::string, std::string>{
                                           {"dir", "d"},
                                           {"dir/inner", "f 30"},
                                           {"dir.2", "f 7"},
                                           {"odd name%\n", "f 5"},
                                           {"link", "l -> a"},
                                       }));
  EXPECT_EQ(ReadFile(home + "/info/dir.trashinfo"), Info(TrashInfoPath(real + "/a/dir")));
  EXPECT_EQ(ReadFile(home + "/info/dir.2.trashinfo"), Info(TrashInfoPath(real + "/b/dir")));
  EXPECT_EQ(ReadFile(home + "/info/odd name%\n.trashinfo"), Info(real + "/odd%20name%25%0A"));
  EXPECT_EQ(ReadFile(home + "/info/link.trashinfo"), Info(TrashInfoPath(real + "/link")));
  EXPECT_EQ(Entries(home + "/info").size(), 4u);
}

// A name as long as a file name may be: its info file's name must fit too.
TEST(TrashTest, LongNamesAreCutForTheirInfoFile) {
  UtcClock utc;
  TempDir tmp;
  const std::string name = std::string(244, 'n') + "éé";  // 248 bytes
  tmp.File("tree/" + name, 3);
  Scanned s(tmp.path() + "/tree");
  Trash trash(Settings(tmp.path() + "/Trash"));
  ASSERT_TRUE(trash.Prepare(s.tree(), {s.Find(name)}).ok());
  ASSERT_TRUE(trash.Move(s.tree(), s.Find(name)).status.ok());
  // 245 bytes are left for the name: "é" is not cut in two.
  const std::string kept = std::string(244, 'n');
  EXPECT_EQ(Entries(tmp.path() + "/Trash/files"), std::set<std::string>{kept});
  EXPECT_EQ(Entries(tmp.path() + "/Trash/info"), std::set<std::string>{kept + ".trashinfo"});
}

// Entries on another file system than the home trash go to the trash in
// the top directory of their own: $topdir/.Trash-$uid, made with mode
// 0700 when missing, its info files relative to $topdir; or $topdir/.Trash
// with the sticky bit, which holds one directory per user.
struct TopCase {
  const char* name;
  std::function<void(const std::string& top)> prepare;
  std::string trash;  // relative to the top
};
void PrintTo(const TopCase& c, std::ostream* os) { *os << c.name; }

class TopTrashTest : public ::testing::TestWithParam<TopCase> {};

TEST_P(TopTrashTest, OnATmpfs) {
  const TopCase& c = GetParam();
  UtcClock utc;
  TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  TempDir home;
  const std::string top = tmpfs.path();
  tmpfs.dir().File("sub/dir/f", 11);
  tmpfs.dir().File("sub/g h", 12);
  c.prepare(top);
  Scanned s(top + "/sub");
  Trash trash(Settings(home.path() + "/Trash"));
  const std::vector<NodeId> ids = {s.Find("dir"), s.Find("g h")};
  ASSERT_TRUE(trash.Prepare(s.tree(), ids).ok());
  for (NodeId id : ids) EXPECT_TRUE(trash.Move(s.tree(), id).status.ok());
  const std::string t = top + "/" + c.trash;
  for (const std::string& made : {t, t + "/files", t + "/info"}) {
    EXPECT_EQ(Mode(made), S_IFDIR | 0700) << made;
  }
  EXPECT_EQ(Entries(top + "/sub"), std::set<std::string>{});
  EXPECT_EQ(ListDisk(t + "/files"), (std::map<std::string, std::string>{
                                        {"dir", "d"}, {"dir/f", "f 11"}, {"g h", "f 12"}}));
  EXPECT_EQ(ReadFile(t + "/info/dir.trashinfo"), Info("sub/dir"));
  EXPECT_EQ(ReadFile(t + "/info/g h.trashinfo"), Info("sub/g%20h"));
  EXPECT_FALSE(fs::exists(home.path() + "/Trash"));
}

const std::string kUid = std::to_string(getuid());

INSTANTIATE_TEST_SUITE_P(
    Table, TopTrashTest,
    ::testing::Values(
        TopCase{"MadeWhenMissing", [](const std::string&) {}, ".Trash-" + kUid},
        TopCase{"UsedWhenThere",
                [](const std::string& top) {
                  const std::string own = top + "/.Trash-" + kUid;
                  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
                  ASSERT_EQ(mkdir((own + "/files").c_str(), 0700), 0);
                  ASSERT_EQ(mkdir((own + "/info").c_str(), 0700), 0);
                },
                ".Trash-" + kUid},
        TopCase{"SharedWithTheStickyBit",
                [](const std::string& top) {
                  ASSERT_EQ(mkdir((top + "/.Trash").c_str(), 0777), 0);
                  ASSERT_EQ(chmod((top + "/.Trash").c_str(), 01777), 0);
                },
                ".Trash/" + kUid},
        // Without the sticky bit, anyone could take another's trash away.
        TopCase{"SharedWithoutTheStickyBitIsPassedOver",
                [](const std::string& top) { ASSERT_EQ(mkdir((top + "/.Trash").c_str(), 0777), 0); },
                ".Trash-" + kUid}),
    [](const auto& tp) { return std::string(tp.param.name); });

// No trash can be had: it says so, and nothing is moved, not even the
// entries that could have been.
TEST(TrashTest, NoTrashMovesNothing) {
  TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  TempDir home;
  const std::string top = tmpfs.path();
  tmpfs.dir().File("sub/f", 3);
  tmpfs.dir().Symlink("elsewhere", ".Trash-" + kUid);  // a link is never a trash
  home.File("here/g", 4);
  Scanned s(top);
  Scanned h(home.path());
  const auto before = ListDisk(top);
  Trash trash(Settings(home.path() + "/Trash"));
  const Status st = trash.Prepare(s.tree(), {s.Find("sub/f")});
  EXPECT_EQ(st.Text().substr(0, st.Text().find(": ", st.Text().find(": ") + 2)),
            "trash " + top + "/sub/f: no trash on its file system");
  EXPECT_EQ(ListDisk(top), before);
}

// A user who may not write in the top directory has no trash there: run
// without privileges, since root writes anywhere.
TEST(TrashTest, NoTrashWhereTheUserCannotMakeOne) {
  TmpfsDir tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string top = tmpfs.path();
  tmpfs.dir().File("open/f", 3);
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  ASSERT_EQ(chmod((top + "/open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((top + "/open/f").c_str(), 0666), 0);
  const auto before = ListDisk(top);
  const std::string said = RunAsNobody([&]() -> std::string {
    Scanned s(top);
    Trash trash(Settings("/nonexistent/Trash"));
    const Status st = trash.Prepare(s.tree(), {s.Find("open/f")});
    const std::string want = "trash " + top + "/open/f: no trash on its file system: " + top +
                             "/.Trash-65534: Permission denied";
    return st.Text() == want ? "" : "wrong result: " + st.Text();
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(ListDisk(top), before);
}

// Entries that changed since the scan, or hold another file system, stay
// where they are, and the move says why.
struct StayCase {
  const char* name;
  std::function<void(TempDir&)> change;
  const char* entry;
  const char* reason;
};
void PrintTo(const StayCase& c, std::ostream* os) { *os << c.name; }

class StayTest : public ::testing::TestWithParam<StayCase> {};

TEST_P(StayTest, LeftAloneAndSaid) {
  const StayCase& c = GetParam();
  TempDir tmp;
  tmp.File("tree/dir/f", 1);
  tmp.File("tree/file", 2);
  tmp.File("outside/precious", 3);
  Scanned s(tmp.path() + "/tree");
  Trash trash(Settings(tmp.path() + "/Trash"));
  const NodeId id = s.Find(c.entry);
  ASSERT_TRUE(trash.Prepare(s.tree(), {id}).ok());
  c.change(tmp);
  const auto before = ListDisk(tmp.path() + "/tree");
  const RemoveResult r = trash.Move(s.tree(), id);
  EXPECT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.Text(), "trash " + tmp.path() + "/tree/" + c.entry + ": " + c.reason);
  EXPECT_EQ(ListDisk(tmp.path() + "/tree"), before);
  EXPECT_EQ(Entries(tmp.path() + "/Trash/files"), std::set<std::string>{});
  EXPECT_EQ(Entries(tmp.path() + "/Trash/info"), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StayTest,
    ::testing::Values(
        StayCase{"DirectorySwappedForALink",
                 [](TempDir& d) {
                   fs::rename(d.path() + "/tree/dir", d.path() + "/moved");
                   d.Symlink("../outside", "tree/dir");
                 },
                 "dir", "no longer a directory: left alone"},
        StayCase{"FileSwappedForALink",
                 [](TempDir& d) {
                   fs::remove(d.path() + "/tree/file");
                   d.Symlink("../outside/precious", "tree/file");
                 },
                 "file", "no longer a regular file: left alone"},
        StayCase{"FileSwappedForADirectory",
                 [](TempDir& d) {
                   fs::remove(d.path() + "/tree/file");
                   d.File("tree/file/new", 1);
                 },
                 "file", "no longer a regular file: left alone"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A directory holding a mount point, or being one, stays: a rename would
// carry the other file system along.
TEST(TrashTest, MountPointsStay) {
  TempDir tmp;
  tmp.File("tree/holds/mnt/x", 1);
  tmp.Dir("tree/is");
  tmp.File("bound/y", 1);
  const std::string holds = tmp.path() + "/tree/holds/mnt";
  const std::string is = tmp.path() + "/tree/is";
  if (mount("tarvex-test", holds.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  struct Unmount {
    std::vector<std::string> paths;
    ~Unmount() {
      for (const std::string& p : paths) umount2(p.c_str(), MNT_DETACH);
    }
  } unmount{{holds}};
  ASSERT_EQ(mount((tmp.path() + "/bound").c_str(), is.c_str(), nullptr, MS_BIND, nullptr), 0);
  unmount.paths.push_back(is);
  Scanned s(tmp.path() + "/tree");
  Trash trash(Settings(tmp.path() + "/Trash"));
  const std::vector<NodeId> ids = {s.Find("holds"), s.Find("is")};
  ASSERT_TRUE(trash.Prepare(s.tree(), ids).ok());
  const auto before = ListDisk(tmp.path() + "/tree");
  EXPECT_EQ(trash.Move(s.tree(), ids[0]).status.Text(),
            "trash " + tmp.path() + "/tree/holds: holds a mount point: left alone");
  EXPECT_EQ(trash.Move(s.tree(), ids[1]).status.Text(),
            "trash " + tmp.path() + "/tree/is: a mount point: left alone");
  EXPECT_EQ(ListDisk(tmp.path() + "/tree"), before);
}

}  // namespace
}  // namespace tarvex::node
