#include "tree/node.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

// root . a . b . c, built by hand.
struct Chain {
  Tree tree;
  PathNode root = NewPathNode(tree, "r");
  PathNode a = NewPathNode(tree, "r/a");
  PathNode b = NewPathNode(tree, "r/a/b");
  PathNode c = NewPathNode(tree, "r/a/b/c");
  Chain() {
    root.linkChild(a);
    a.linkChild(b);
    b.linkChild(c);
  }
};

TEST(PathNodeTest, NewNodeIsEmptyAndUnscanned) {
  Tree tree;
  PathNode n = NewPathNode(tree, "some/path");
  EXPECT_EQ(n.GetPath(), "some/path");
  EXPECT_EQ(n.GetSize(), 0);
  EXPECT_EQ(n.GetCount(), 0);
  EXPECT_EQ(n.GetType(), NodeUnscanned);
  EXPECT_EQ(n.GetParent(), nullptr);
  EXPECT_TRUE(n.GetChildren().empty());
}

TEST(PathNodeTest, LinkAndLookupByFullPath) {
  Chain t;
  EXPECT_EQ(t.a.GetParent(), t.root);
  EXPECT_EQ(t.root.GetChild("r/a"), t.a);
  EXPECT_EQ(t.root.GetChild("a"), nullptr);  // bare names are not keys
  EXPECT_EQ(t.root.GetChild("r/a/b"), nullptr);
  // Linking under an existing path replaces the child held there.
  PathNode a2 = NewPathNode(t.tree, "r/a");
  t.root.linkChild(a2);
  ASSERT_EQ(t.root.GetChildren().size(), 1u);
  EXPECT_EQ(t.root.GetChild("r/a"), a2);
  EXPECT_EQ(t.a.GetParent(), nullptr);
}

TEST(PathNodeTest, FlushNodeAddsToEveryAncestor) {
  Chain t;
  PathNode other = NewPathNode(t.tree, "r/x");
  t.root.linkChild(other);
  t.c.flushNode(5, 1);
  for (PathNode n : {t.root, t.a, t.b, t.c}) {
    EXPECT_EQ(n.GetSize(), 5) << n.GetPath();
    EXPECT_EQ(n.GetCount(), 1) << n.GetPath();
  }
  EXPECT_EQ(other.GetSize(), 0);
  t.a.flushNode(-2, 3);
  EXPECT_EQ(t.root.GetSize(), 3);
  EXPECT_EQ(t.b.GetSize(), 5);
  PathNode lone = NewPathNode(t.tree, "lone");
  lone.flushNode(7, 1);
  EXPECT_EQ(lone.GetSize(), 7);
}

TEST(PathNodeTest, ClearDetachesDescendantsWhoStayValid) {
  Chain t;
  t.c.flushNode(9, 1);
  t.root.ClearWithoutFlush();
  EXPECT_TRUE(t.root.GetChildren().empty());
  for (PathNode n : {t.a, t.b, t.c}) {
    EXPECT_EQ(n.GetParent(), nullptr) << n.GetPath();
    EXPECT_TRUE(n.GetChildren().empty()) << n.GetPath();
    EXPECT_EQ(n.GetSize(), 9) << n.GetPath();
    EXPECT_EQ(n.GetCount(), 1) << n.GetPath();
  }
  EXPECT_EQ(t.root.GetSize(), 9);  // the cleared node keeps its figures
  t.root.ClearWithoutFlush();      // nothing left to clear
  EXPECT_TRUE(t.root.GetChildren().empty());
}

TEST(PathNodeTest, VaildPath) {
  TempDir tmp;
  tmp.File("file", 3);
  tmp.Dir("dir");
  tmp.Symlink("dir", "link");
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {"", false},
      {tmp.path() + "/missing", false},
      {tmp.path() + "/file", false},
      {tmp.path() + "/link", false},  // a link to a directory is not one
      {tmp.path() + "/dir", true},
      {".", true},  // relative to the working directory
  };
  Tree tree;
  for (const Case& c : cases) EXPECT_EQ(NewPathNode(tree, c.path).VaildPath(), c.want) << c.path;
}

// Nodes keep names, and paths are made from them: every path must come out
// exactly as the entry was reached, however odd the top's path.
TEST(PathNodeTest, PathsMadeFromNamesBelowAwkwardTops) {
  Tree tree;
  PathNode slash = NewPathNode(tree, "/");
  tree.NewChildren(slash.id(), kNoNode, 1, [](size_t) { return std::string_view("usr"); });
  EXPECT_EQ(slash.FirstChild().GetPath(), "//usr");
  EXPECT_EQ(slash.GetChild("//usr"), slash.FirstChild());

  TempDir tmp;
  tmp.File("small/x/y", 3);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  for (const std::string& top : std::vector<std::string>{"./small/", "./small", tmp.path() + "/small//"}) {
    Tree t;
    PathNode root = NewPathNode(t, top);
    ASSERT_TRUE(root.FastChanIterScanNode(2).ok());
    const std::map<std::string, std::string> want = {
        {top, "0 " + std::to_string(tmp.StatSize("small") + 3) + " 3"},
        {top + "/x", "0 " + std::to_string(tmp.StatSize("small/x") + 3) + " 2"},
        {top + "/x/y", "1 3 1"}};
    EXPECT_EQ(Describe(root), want) << top;
    EXPECT_EQ(root.GetChild(top + "/x").GetChild(top + "/x/y").GetSize(), 3) << top;
  }
  ASSERT_EQ(chdir(cwd), 0);

  // A snapshot whose paths do not extend their parent's keeps them as they
  // are, and writes them back the same.
  const std::string text =
      R"({"path":"a/","children":{"a//b":{"path":"a//b","children":{},"count":1,"type":1,"size":1},)"
      R"("z":{"path":"a/z","children":{},"count":1,"type":9,"size":3},)"
      R"("elsewhere":{"path":"elsewhere","children":{"elsewhere/c":{"path":"elsewhere/c",)"
      R"("children":{},"count":1,"type":1,"size":2}},"count":2,"type":0,"size":2}},)"
      R"("count":5,"type":0,"size":6})";
  Tree loaded;
  PathNode top = NewPathNode(loaded, "");
  ASSERT_TRUE(top.UnmarshalJSON(text).ok());
  const std::map<std::string, std::string> want = {
      {"a/", "0 6 5"},         {"a//b", "1 1 1"}, {"elsewhere", "0 2 2"},
      {"elsewhere/c", "1 2 1"}, {"a/z", "9 3 1"}};
  EXPECT_EQ(Describe(top), want);
  std::string again;
  ASSERT_TRUE(top.MarshalJSON(&again).ok());
  // The member "z" is written under its node's own path.
  std::string expected = text;
  expected.replace(expected.find(R"("z":)"), 4, R"("a/z":)");
  EXPECT_EQ(again, expected);
}

}  // namespace
}  // namespace tarvex::node
