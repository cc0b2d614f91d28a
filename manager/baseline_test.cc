// The comparison with an earlier snapshot: which entries are the same, new
// or gone, their sizes then, and how that follows the tree through
// refreshes, deletes and loads.
#include "manager/baseline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

namespace fs = std::filesystem;

// Every entry below the top as the comparison sees it, sorted: "REL WORD"
// with WORD "same", "new" or "gone" and, for an entry that is not a
// directory (whose length does not depend on the file system), its change.
std::vector<std::string> Compared(const NodeManager& m) {
  const std::string top = m.Root().GetPath();
  std::vector<std::string> out;
  std::vector<PathNode> todo = {m.Root()};
  auto line = [&](PathNode n) {
    const char* word = m.IsGone(n) ? "gone" : m.IsNew(n) ? "new" : "same";
    std::string text = n.GetPath().substr(top.size() + 1) + " " + word;
    if (n.GetType() != NodeDir) text += " " + std::to_string(m.Change(n));
    out.push_back(text);
  };
  while (!todo.empty()) {
    PathNode dir = todo.back();
    todo.pop_back();
    for (PathNode c = dir.FirstChild(); c; c = c.NextSibling()) {
      line(c);
      todo.push_back(c);
    }
    for (PathNode g : m.GoneChildren(dir)) line(g);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The figures of every entry below the top of a scan, by path below it.
std::map<std::string, int64_t> Sizes(PathNode top) {
  std::map<std::string, int64_t> out;
  const std::string prefix = top.GetPath();
  std::vector<PathNode> todo = {top};
  while (!todo.empty()) {
    PathNode n = todo.back();
    todo.pop_back();
    out[n.GetPath().substr(std::min(prefix.size() + 1, n.GetPath().size()))] = n.GetSize();
    for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) todo.push_back(c);
  }
  return out;
}

// What must hold of every comparison: a node of the snapshot has its size
// then, a new one none; a gone one is sized 0, counted nowhere, and has
// its size then; every change is the size now less the size then. The
// tree itself is the one a scan without a baseline makes.
void CheckConsistent(const NodeManager& m, const std::map<std::string, int64_t>& then) {
  const std::string top = m.Root().GetPath();
  auto rel = [&](PathNode n) {
    const std::string p = n.GetPath();
    return p.size() > top.size() ? p.substr(top.size() + 1) : std::string();
  };
  std::vector<PathNode> todo = {m.Root()};
  while (!todo.empty()) {
    PathNode dir = todo.back();
    todo.pop_back();
    std::vector<PathNode> rows;
    for (PathNode c = dir.FirstChild(); c; c = c.NextSibling()) {
      rows.push_back(c);
      todo.push_back(c);
    }
    for (PathNode g : m.GoneChildren(dir)) {
      EXPECT_TRUE(m.IsGone(g)) << g;
      EXPECT_FALSE(g.GetParent()) << g << " is in no child list";
      EXPECT_EQ(g.GetSize(), 0) << g;
      EXPECT_EQ(g.GetCount(), 0) << g;
      EXPECT_EQ(g.GetDiskUsage(), 0) << g;
      rows.push_back(g);
    }
    for (PathNode n : rows) {
      if (m.IsNew(n)) {
        EXPECT_EQ(m.BaselineSize(n), 0) << n;
      } else {
        ASSERT_TRUE(then.count(rel(n))) << n << " is not in the snapshot";
        EXPECT_EQ(m.BaselineSize(n), then.at(rel(n))) << n;
      }
      EXPECT_EQ(m.Change(n), Saturate(WideSum{n.GetSize()} - m.BaselineSize(n))) << n;
    }
  }
  EXPECT_FALSE(m.IsNew(m.Root()));
  EXPECT_EQ(m.BaselineSize(m.Root()), then.at(""));
}

// The snapshot of `dir` at `file`, and its sizes.
std::map<std::string, int64_t> Snapshot(const std::string& dir, const std::string& file) {
  auto m = NewNodeManager();
  EXPECT_TRUE(m->SetRootPath(dir));
  EXPECT_TRUE(m->Scan().ok());
  EXPECT_TRUE(m->SaveToPath(file).ok());
  return Sizes(m->Root());
}

// A scan of `dir` compared with the snapshot in `file`; null when either
// fails.
std::unique_ptr<NodeManager> ScannedAgainst(const std::string& dir, const std::string& file) {
  auto m = NewNodeManager();
  Status st = m->SetBaseline(file);
  if (st.ok() && !m->SetRootPath(dir)) st = Status::Error(dir + ": not a directory");
  if (st.ok()) st = m->Scan();
  if (!st.ok()) {
    ADD_FAILURE() << st.Text();
    return nullptr;
  }
  return m;
}

// The node of `rel` below the top, gone ones included; a null node when
// there is none.
PathNode Find(const NodeManager& m, const std::string& rel, bool gone = false) {
  PathNode n = m.Root();
  std::string path = n.GetPath();
  size_t from = 0;
  while (from <= rel.size()) {
    size_t slash = rel.find('/', from);
    if (slash == std::string::npos) slash = rel.size();
    path += "/" + rel.substr(from, slash - from);
    const bool last = slash == rel.size();
    PathNode next;
    if (last && gone) {
      for (PathNode g : m.GoneChildren(n)) {
        if (g.GetPath() == path) next = g;
      }
    } else {
      next = n.GetChild(path);
    }
    if (!next) return {};
    n = next;
    from = slash + 1;
  }
  return n;
}

struct ChangeCase {
  const char* name;
  std::function<void(TempDir&)> before;
  std::function<void(TempDir&)> after;
  std::vector<std::string> want;  // as Compared gives it
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

void Remove(TempDir& td, const std::string& rel) { fs::remove_all(td.path() + "/" + rel); }

const ChangeCase kCases[] = {
    {"Grown", [](TempDir& t) { t.File("f", 100); }, [](TempDir& t) { t.File("f", 300); },
     {"f same 200"}},
    {"Shrunk", [](TempDir& t) { t.File("f", 500); }, [](TempDir& t) { t.File("f", 200); },
     {"f same -300"}},
    {"Unchanged", [](TempDir& t) { t.File("f", 42); }, [](TempDir& t) { t.File("f", 42); },
     {"f same 0"}},
    {"New", [](TempDir&) {}, [](TempDir& t) { t.File("f", 70); }, {"f new 70"}},
    {"Gone", [](TempDir& t) { t.File("f", 900); }, [](TempDir& t) { Remove(t, "f"); },
     {"f gone -900"}},
    {"FileReplacedByDirectory", [](TempDir& t) { t.File("x", 50); },
     [](TempDir& t) {
       Remove(t, "x");
       t.File("x/y", 30);
     },
     {"x gone -50", "x new", "x/y new 30"}},
    {"DirectoryReplacedByFile",
     [](TempDir& t) {
       t.File("d/a", 10);
       t.File("d/b", 20);
     },
     [](TempDir& t) {
       Remove(t, "d");
       t.File("d", 5);
     },
     // What was in the directory is not listed: its row stands for it.
     {"d gone", "d new 5"}},
    {"LinkReplacedByFile", [](TempDir& t) { t.Symlink("abc", "l"); },
     [](TempDir& t) {
       Remove(t, "l");
       t.File("l", 9);
     },
     {"l same 6"}},  // neither is a directory: the same entry, 3 bytes then
    {"InsideADirectory",
     [](TempDir& t) {
       t.File("d/a", 10);
       t.File("d/b", 20);
       t.File("d/c", 5);
     },
     [](TempDir& t) {
       t.File("d/a", 15);
       Remove(t, "d/b");
       t.File("d/e", 7);
     },
     {"d same", "d/a same 5", "d/b gone -20", "d/c same 0", "d/e new 7"}},
    {"GoneDirectory",
     [](TempDir& t) {
       t.File("old/a", 1);
       t.File("old/b/c", 2);
       t.File("keep", 3);
     },
     [](TempDir& t) { Remove(t, "old"); }, {"keep same 0", "old gone"}},
    {"NewDirectory", [](TempDir&) {},
     [](TempDir& t) {
       t.File("n/a", 4);
       t.File("n/b/c", 5);
     },
     {"n new", "n/a new 4", "n/b new", "n/b/c new 5"}},
};

class BaselineCaseTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(BaselineCaseTest, EntriesAreSameNewOrGone) {
  const ChangeCase& c = GetParam();
  TempDir td, out;
  const std::string file = out.path() + "/then.json.gz";
  c.before(td);
  const auto then = Snapshot(td.path(), file);
  c.after(td);

  auto m = ScannedAgainst(td.path(), file);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->HasBaseline());
  EXPECT_EQ(Compared(*m), c.want);
  CheckConsistent(*m, then);

  // The tree, its totals and its snapshot are those without a baseline.
  auto plain = NewNodeManager();
  ASSERT_TRUE(plain->SetRootPath(td.path()));
  ASSERT_TRUE(plain->Scan().ok());
  EXPECT_EQ(Describe(m->Root()), Describe(plain->Root()));
  std::string with, without;
  ASSERT_TRUE(m->Root().MarshalJSON(&with).ok());
  ASSERT_TRUE(plain->Root().MarshalJSON(&without).ok());
  EXPECT_EQ(with, without);

  // Compared at once when the tree is there first.
  ASSERT_TRUE(plain->SetBaseline(file).ok());
  EXPECT_EQ(Compared(*plain), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaselineCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A gone entry can be neither entered nor deleted; a deleted entry of the
// snapshot becomes a gone one, a new one just goes.
TEST(BaselineTest, GoneEntriesRefuseMovesAndDeletesLeaveThem) {
  TempDir td, out;
  const std::string file = out.path() + "/then.json";
  td.File("gone/a", 10);
  td.File("kept/b", 20);
  td.File("kept/c", 30);
  const auto then = Snapshot(td.path(), file);
  Remove(td, "gone");
  td.File("fresh", 40);

  auto m = ScannedAgainst(td.path(), file);
  ASSERT_TRUE(m);
  PathNode gone = Find(*m, "gone", true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.GetType(), NodeDir);  // its kind then, for its icon
  EXPECT_EQ(m->GoIn(gone).Text(), kGoneEntry);
  EXPECT_EQ(m->CanDelete(gone).Text(), kGoneEntry);
  EXPECT_EQ(m->GetCurrentNode(), m->Root());

  ASSERT_TRUE(m->Delete(Find(*m, "kept/b")).ok());
  ASSERT_TRUE(m->Delete(Find(*m, "fresh")).ok());
  ASSERT_TRUE(m->Delete(Find(*m, "kept")).ok());
  EXPECT_EQ(Compared(*m), (std::vector<std::string>{"gone gone", "kept gone"}));
  CheckConsistent(*m, then);
  EXPECT_EQ(m->Root().GetCount(), 1);
}

// A refresh matches the new subtree against what was held for the old one,
// and compaction renumbers every node without losing anything.
TEST(BaselineTest, RefreshesAndCompactionKeepTheComparison) {
  TempDir td, out;
  const std::string file = out.path() + "/then.json.gz";
  td.File("d/a", 100);
  td.File("d/b", 200);
  td.File("d/sub/c", 300);
  td.File("d/sub/d", 400);
  td.File("e", 7);
  const auto then = Snapshot(td.path(), file);
  Remove(td, "d/b");
  Remove(td, "d/sub/d");
  td.File("d/a", 150);

  auto m = ScannedAgainst(td.path(), file);
  ASSERT_TRUE(m);
  EXPECT_EQ(Compared(*m), (std::vector<std::string>{"d same", "d/a same 50", "d/b gone -200",
                                                    "d/sub same", "d/sub/c same 0",
                                                    "d/sub/d gone -400", "e same 0"}));

  // b is back, grown; c has shrunk; a new file appears. The subtree is most
  // of the tree: the refresh compacts it.
  td.File("d/b", 250);
  td.File("d/sub/c", 100);
  td.File("d/sub/n", 5);
  ASSERT_TRUE(m->GoIn(Find(*m, "d")).ok());
  ASSERT_TRUE(m->Refresh().ok());
  EXPECT_EQ(m->Root().tree()->Garbage(), 0u) << "compacted";
  const std::vector<std::string> want = {"d same",         "d/a same 50",      "d/b same 50",
                                         "d/sub same",     "d/sub/c same -200", "d/sub/d gone -400",
                                         "d/sub/n new 5",  "e same 0"};
  EXPECT_EQ(Compared(*m), want);
  CheckConsistent(*m, then);

  // Refreshed again, deeper.
  Remove(td, "d/sub/c");
  ASSERT_TRUE(m->GoIn(Find(*m, "d/sub")).ok());
  ASSERT_TRUE(m->Refresh().ok());
  EXPECT_EQ(Compared(*m), (std::vector<std::string>{"d same", "d/a same 50", "d/b same 50",
                                                    "d/sub same", "d/sub/c gone -300",
                                                    "d/sub/d gone -400", "d/sub/n new 5",
                                                    "e same 0"}));
  CheckConsistent(*m, then);
}

// Refreshing a directory again and again keeps its gone entries' nodes
// rather than making new ones each time.
TEST(BaselineTest, RefreshesReuseGoneNodes) {
  TempDir td, out;
  const std::string file = out.path() + "/then.json";
  td.File("s/kept", 1);
  td.File("s/gone", 2);
  // Enough elsewhere that refreshing s does not compact the tree.
  for (int i = 0; i < 40; ++i) td.File("other/" + std::to_string(i), i);
  Snapshot(td.path(), file);
  Remove(td, "s/gone");
  auto m = ScannedAgainst(td.path(), file);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->GoIn(Find(*m, "s")).ok());
  const PathNode gone = Find(*m, "s/gone", true);
  ASSERT_TRUE(gone);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(m->Refresh().ok());
    ASSERT_EQ(m->GoneChildren(m->GetCurrentNode()).size(), 1u);
    EXPECT_EQ(m->GoneChildren(m->GetCurrentNode())[0], gone) << i;
  }
  EXPECT_EQ(Compared(*m)[0], "other same");
  EXPECT_EQ(Find(*m, "s/gone", true).GetPath(), td.path() + "/s/gone");
}

// Entries match by their paths below the tops, wherever those are.
TEST(BaselineTest, AnotherTopPath) {
  TempDir here, there, out;
  const std::string file = out.path() + "/then.json";
  for (TempDir* t : {&here, &there}) {
    t->File("a/b", 10);
    t->File("c", 20);
  }
  const auto then = Snapshot(there.path(), file);
  here.File("c", 25);
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(here.path()));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->SetBaseline(file).ok());
  EXPECT_EQ(Compared(*m), (std::vector<std::string>{"a same", "a/b same 0", "c same 5"}));
  CheckConsistent(*m, then);
}

// Snapshots written by hand: a top that is a file, a tree that shares
// nothing, and sizes at the limits, whose changes are held there.
TEST(BaselineTest, UnrelatedSnapshotsAndLimits) {
  TempDir td, out;
  td.File("a", 10);
  td.File("d/b", 20);
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(td.path()));
  ASSERT_TRUE(m->Scan().ok());
  const int64_t top_size = m->Root().GetSize();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
    int64_t top_change;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {"top is a file", R"({"path":"/x/f","children":{},"count":1,"type":1,"size":123})",
       {"a new 10", "d new", "d/b new 20"}, top_size - 123},
      {"nothing shared",
       R"({"path":"/y","children":{"/y/q":{"path":"/y/q","children":{},"count":1,"type":1,"size":5},)"
       R"("/y/r":{"path":"/y/r","children":{},"count":1,"type":0,"size":6}},"count":3,"type":0,"size":11})",
       {"a new 10", "d new", "d/b new 20", "q gone -5", "r gone"}, top_size - 11},
      // A snapshot holds no negative figure, so that no change can leave
      // the 64-bit range: at the upper limit, they reach its negative.
      {"at the limits",
       R"({"path":"/z","children":{"/z/a":{"path":"/z/a","children":{},"count":1,"type":1,"size":9223372036854775807},)"
       R"("/z/g":{"path":"/z/g","children":{},"count":1,"type":1,"size":0},)"
       R"("/z/h":{"path":"/z/h","children":{},"count":1,"type":1,"size":9223372036854775807}},)"
       R"("count":4,"type":0,"size":9223372036854775807})",
       {"a same " + std::to_string(10 - max), "d new", "d/b new 20", "g gone 0", "h gone " + std::to_string(-max)},
       top_size - max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = out.path() + "/hand.json";
    WriteFile(file, c.text);
    ASSERT_TRUE(m->SetBaseline(file).ok());
    EXPECT_EQ(Compared(*m), c.want);
    EXPECT_EQ(m->Change(m->Root()), c.top_change);
  }
}

// A baseline that cannot be read is refused with the reader's words, and
// changes nothing; a whole new tree reads the file again, and when that
// fails the comparison ends and the notice says why.
TEST(BaselineTest, UnreadableBaselines) {
  TempDir td, out;
  td.File("a", 10);
  const std::string good = out.path() + "/good.json.gz";
  Snapshot(td.path(), good);
  const std::string damaged = out.path() + "/damaged.json.gz";
  std::string bytes = ReadFile(good);
  bytes.resize(bytes.size() - 5);
  WriteFile(damaged, bytes);
  const std::string fifo = out.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {out.path() + "/missing", "open " + out.path() + "/missing: No such file or directory"},
      {damaged, "gzip: unexpected end of data"},
      {fifo, "open " + fifo + ": not a regular file"},
      {out.path(), "open " + out.path() + ": not a regular file"},
      {"-", "the baseline must be a file: standard input has no date"},
  };
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(td.path()));
  ASSERT_TRUE(m->Scan().ok());
  const uint64_t generation = m->Generation();
  for (const Case& c : cases) {
    EXPECT_EQ(m->SetBaseline(c.path).Text(), c.error);
    EXPECT_FALSE(m->HasBaseline());
    EXPECT_EQ(m->Generation(), generation);
  }

  // Read again for a whole new tree, with its date now.
  const std::string moving = out.path() + "/moving.json.gz";
  fs::copy_file(good, moving);
  SetModified(moving, 1000000000);
  ASSERT_TRUE(m->SetBaseline(moving).ok());
  EXPECT_EQ(m->BaselineDate(), 1000000000);
  EXPECT_EQ(m->BaselinePath(), moving);
  SetModified(moving, 1100000000);
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_TRUE(m->HasBaseline());
  EXPECT_EQ(m->BaselineDate(), 1100000000);
  EXPECT_EQ(m->ScanNotice(), "");
  fs::remove(moving);
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_FALSE(m->HasBaseline());
  EXPECT_EQ(m->ScanNotice(), "no comparison with the baseline any more: open " + moving +
                                 ": No such file or directory");
  EXPECT_FALSE(m->IsNew(m->Root()));
  EXPECT_EQ(m->Change(m->Root()), m->Root().GetSize());
}

// A load is compared like a scan, and its snapshot's paths need not be
// those of the baseline.
TEST(BaselineTest, LoadedTreesAreCompared) {
  TempDir td, out;
  td.File("a", 10);
  td.File("b", 20);
  const std::string old_file = out.path() + "/old.json";
  const auto then = Snapshot(td.path(), old_file);
  Remove(td, "b");
  td.File("a", 15);
  const std::string new_file = out.path() + "/new.json";
  Snapshot(td.path(), new_file);

  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetBaseline(old_file).ok());
  ASSERT_TRUE(m->LoadFromPath(new_file).ok());
  EXPECT_EQ(Compared(*m), (std::vector<std::string>{"a same 5", "b gone -20"}));
  CheckConsistent(*m, then);
  // Read again from the file for the next whole tree.
  ASSERT_TRUE(m->LoadFromPath(old_file).ok());
  EXPECT_EQ(Compared(*m), (std::vector<std::string>{"a same 0", "b same 0"}));
}

// A snapshot's text read on its own, apart from the program's reader: the
// compact text of ASCII paths that a save writes.
struct TextNode {
  std::string path;
  int64_t type = 0;
  int64_t size = 0;
  std::vector<TextNode> children;
};

class TextReader {
 public:
  explicit TextReader(const std::string& text) : t_(text) {}
  TextNode Node() {
    TextNode n;
    Expect('{');
    while (t_[i_] != '}') {
      const std::string name = String();
      Expect(':');
      if (name == "path") {
        n.path = String();
      } else if (name == "children") {
        Expect('{');
        while (t_[i_] != '}') {
          String();
          Expect(':');
          n.children.push_back(Node());
          if (t_[i_] == ',') ++i_;
        }
        Expect('}');
      } else if (name == "type") {
        n.type = Number();
      } else if (name == "size") {
        n.size = Number();
      } else {
        Number();  // "count"
      }
      if (t_[i_] == ',') ++i_;
    }
    Expect('}');
    return n;
  }

 private:
  void Expect(char c) {
    if (t_.at(i_) != c) throw std::runtime_error("unexpected text at " + std::to_string(i_));
    ++i_;
  }
  std::string String() {
    Expect('"');
    size_t end = t_.find('"', i_);
    std::string s = t_.substr(i_, end - i_);
    i_ = end + 1;
    return s;
  }
  int64_t Number() {
    size_t used = 0;
    int64_t v = std::stoll(t_.substr(i_, 24), &used);
    i_ += used;
    return v;
  }
  const std::string& t_;
  size_t i_ = 0;
};

// Every node of a text by its path below the top ("" for the top).
void Flatten(const TextNode& n, const std::string& top, std::map<std::string, const TextNode*>* out) {
  (*out)[n.path.size() > top.size() ? n.path.substr(top.size() + 1) : ""] = &n;
  for (const TextNode& c : n.children) Flatten(c, top, out);
}

std::string Parent(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

// A random tree of a few levels, changed at random: grown, shrunk, gone,
// new, files made directories and directories made files. The changes of
// every row, and their totals in every directory, are what the two
// snapshots' texts give.
TEST(BaselineTest, ChangesAgreeWithTheTwoSnapshotsTexts) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TempDir td, out;
    std::vector<std::string> files, dirs = {""};
    for (int i = 0; i < 80; ++i) {
      const std::string& parent = dirs[rng() % dirs.size()];
      const std::string rel = (parent.empty() ? "" : parent + "/") + "e" + std::to_string(i);
      if (rng() % 3 == 0 && parent.size() < 12) {
        td.Dir(rel);
        dirs.push_back(rel);
      } else {
        td.File(rel, rng() % 5000);
        files.push_back(rel);
      }
    }
    const std::string file = out.path() + "/then.json";
    {
      auto plain = NewNodeManager();
      ASSERT_TRUE(plain->SetRootPath(td.path()));
      ASSERT_TRUE(plain->Scan().ok());
      ASSERT_TRUE(plain->Root().ToJSON(file, StoreJSON).ok());
    }
    const std::string then_text = ReadFile(file);
    for (const std::string& rel : files) {
      const std::string path = td.path() + "/" + rel;
      if (!fs::exists(path) && !fs::is_symlink(path)) continue;
      switch (rng() % 6) {
        case 0: td.File(rel, rng() % 5000); break;
        case 1: fs::remove(path); break;
        case 2:
          fs::remove(path);
          td.File(rel + "/inside", rng() % 5000);
          break;
        default: break;
      }
    }
    for (const std::string& rel : dirs) {
      const std::string path = td.path() + "/" + rel;
      if (rel.empty() || !fs::is_directory(path) || rng() % 5 != 0) continue;
      fs::remove_all(path);
      if (rng() % 2) td.File(rel, rng() % 5000);
    }
    for (int i = 0; i < 10; ++i) {
      const std::string& parent = dirs[rng() % dirs.size()];
      if (!fs::is_directory(td.path() + "/" + parent)) continue;
      td.File((parent.empty() ? "" : parent + "/") + "n" + std::to_string(i), rng() % 5000);
    }

    auto m = ScannedAgainst(td.path(), file);
    ASSERT_TRUE(m);
    std::string now_text;
    ASSERT_TRUE(m->Root().MarshalJSON(&now_text).ok());

    const TextNode then_top = TextReader(then_text).Node();
    const TextNode now_top = TextReader(now_text).Node();
    std::map<std::string, const TextNode*> then, now;
    Flatten(then_top, then_top.path, &then);
    Flatten(now_top, now_top.path, &now);
    // Matched: the tops, and below a matched parent an entry of the same
    // path that is a directory in both or in neither.
    std::set<std::string> matched;
    for (const auto& [rel, n] : now) {  // parents before their children
      auto t = then.find(rel);
      if (rel.empty() || (matched.count(Parent(rel)) && t != then.end() &&
                          (t->second->type == NodeDir) == (n->type == NodeDir))) {
        matched.insert(rel);
      }
    }
    std::map<std::string, WideSum> want_rows, want_totals;
    for (const auto& [rel, n] : now) {
      const int64_t was = matched.count(rel) ? then.at(rel)->size : 0;
      want_rows[rel] = WideSum{n->size} - was;
      if (!rel.empty()) want_totals[Parent(rel)] += want_rows[rel];
    }
    for (const auto& [rel, t] : then) {
      if (rel.empty() || matched.count(rel) || !matched.count(Parent(rel))) continue;
      want_rows[rel + " (gone)"] = -WideSum{t->size};
      want_totals[Parent(rel)] -= t->size;
    }

    std::map<std::string, WideSum> got_rows, got_totals;
    const std::string top = m->Root().GetPath();
    auto rel_of = [&](PathNode n) {
      return n.GetPath().size() > top.size() ? n.GetPath().substr(top.size() + 1) : "";
    };
    got_rows[""] = m->Change(m->Root());
    std::vector<PathNode> todo = {m->Root()};
    while (!todo.empty()) {
      PathNode dir = todo.back();
      todo.pop_back();
      for (PathNode c = dir.FirstChild(); c; c = c.NextSibling()) {
        got_rows[rel_of(c)] = m->Change(c);
        got_totals[rel_of(dir)] += m->Change(c);
        todo.push_back(c);
      }
      for (PathNode g : m->GoneChildren(dir)) {
        got_rows[rel_of(g) + " (gone)"] = m->Change(g);
        got_totals[rel_of(dir)] += m->Change(g);
      }
    }
    EXPECT_EQ(got_rows, want_rows);
    EXPECT_EQ(got_totals, want_totals);
    // The changes made every kind of row.
    EXPECT_LT(matched.size(), now.size()) << "no new entry";
    EXPECT_GT(want_rows.size(), now.size()) << "no gone entry";
    EXPECT_GT(matched.size(), 1u) << "nothing the same";
  }
}

}  // namespace
}  // namespace tarvex::node
