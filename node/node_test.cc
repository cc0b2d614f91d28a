/*
 * Tests for PathNode, each building its nodes in a Tree of its own. They check a fresh node's
 * empty figures, child linking and lookup by full path, and that flushNode adds only up the parent
 * chain. They also check that ClearWithoutFlush detaches descendants while each keeps its figures,
 * and what VaildPath accepts in a real temporary directory. Chain is the four-level linked fixture
 * shared by the middle tests; each test makes its own copy, so none sees another's changes.
 */
#include "node/node.h"

#include <gtest/gtest.h>

#include "node/test_tree.h"

namespace tarvex::node {
namespace {

// root . a . b . c, built by hand.
struct Chain {
  // Members are initialized in declaration order, so `tree` exists before the nodes created in it.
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
  // Worked numbers: root goes from 5 to 5-2=3 and its count from 1 to 4, while b, below a, stays
  // at 5 because flushing never goes downward.
  t.a.flushNode(-2, 3);
  EXPECT_EQ(t.root.GetSize(), 3);
  EXPECT_EQ(t.b.GetSize(), 5);
  // A node with no parent has no ancestors, so the flush changes it alone.
  PathNode lone = NewPathNode(t.tree, "lone");
  lone.flushNode(7, 1);
  EXPECT_EQ(lone.GetSize(), 7);
}

TEST(PathNodeTest, ClearDetachesDescendantsWhoStayValid) {
  Chain t;
  t.c.flushNode(9, 1);
  t.root.ClearWithoutFlush();
  EXPECT_TRUE(t.root.GetChildren().empty());
  // Each detached node keeps the 9 bytes and 1 item it got from c's flush before the clear.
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

}  // namespace
}  // namespace tarvex::node
