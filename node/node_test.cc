#include "node/node.h"

#include <gtest/gtest.h>

#include "node/test_tree.h"

namespace tarvex::node {
namespace {

// root -> a -> b -> c, built by hand.
struct Chain {
  NodeRef root = NewPathNode("r");
  NodeRef a = NewPathNode("r/a");
  NodeRef b = NewPathNode("r/a/b");
  NodeRef c = NewPathNode("r/a/b/c");
  Chain() {
    root->linkChild(a);
    a->linkChild(b);
    b->linkChild(c);
  }
};

TEST(PathNodeTest, NewNodeIsEmptyAndUnscanned) {
  NodeRef n = NewPathNode("some/path");
  EXPECT_EQ(n->GetPath(), "some/path");
  EXPECT_EQ(n->GetSize(), 0);
  EXPECT_EQ(n->GetCount(), 0);
  EXPECT_EQ(n->GetType(), NodeUnscanned);
  EXPECT_EQ(n->GetParent(), nullptr);
  EXPECT_TRUE(n->GetChildren().empty());
}

TEST(PathNodeTest, LinkAndLookupByFullPath) {
  Chain t;
  EXPECT_EQ(t.a->GetParent(), t.root.get());
  EXPECT_EQ(t.root->GetChild("r/a"), t.a);
  EXPECT_EQ(t.root->GetChild("a"), nullptr);  // bare names are not keys
  EXPECT_EQ(t.root->GetChild("r/a/b"), nullptr);
  // Linking under an existing path replaces the child held there.
  NodeRef a2 = NewPathNode("r/a");
  t.root->linkChild(a2);
  ASSERT_EQ(t.root->GetChildren().size(), 1u);
  EXPECT_EQ(t.root->GetChild("r/a"), a2);
  EXPECT_EQ(t.a->GetParent(), nullptr);
}

TEST(PathNodeTest, FlushNodeAddsToEveryAncestor) {
  Chain t;
  NodeRef other = NewPathNode("r/x");
  t.root->linkChild(other);
  t.c->flushNode(5, 1);
  for (const NodeRef& n : {t.root, t.a, t.b, t.c}) {
    EXPECT_EQ(n->GetSize(), 5) << n->GetPath();
    EXPECT_EQ(n->GetCount(), 1) << n->GetPath();
  }
  EXPECT_EQ(other->GetSize(), 0);
  t.a->flushNode(-2, 3);
  EXPECT_EQ(t.root->GetSize(), 3);
  EXPECT_EQ(t.b->GetSize(), 5);
  NodeRef lone = NewPathNode("lone");
  lone->flushNode(7, 1);
  EXPECT_EQ(lone->GetSize(), 7);
}

TEST(PathNodeTest, ClearDetachesDescendantsWhoStayValid) {
  Chain t;
  t.c->flushNode(9, 1);
  t.root->ClearWithoutFlush();
  EXPECT_TRUE(t.root->GetChildren().empty());
  for (const NodeRef& n : {t.a, t.b, t.c}) {
    EXPECT_EQ(n->GetParent(), nullptr) << n->GetPath();
    EXPECT_TRUE(n->GetChildren().empty()) << n->GetPath();
    EXPECT_EQ(n->GetSize(), 9) << n->GetPath();
    EXPECT_EQ(n->GetCount(), 1) << n->GetPath();
  }
  EXPECT_EQ(t.root->GetSize(), 9);  // the cleared node keeps its figures
  t.root->ClearWithoutFlush();      // nothing left to clear
  EXPECT_TRUE(t.root->GetChildren().empty());
}

TEST(PathNodeTest, DetachedNodeOutlivesItsTree) {
  NodeRef kept;
  {
    Chain t;
    t.b->flushNode(4, 2);
    kept = t.root->GetChild("r/a")->GetChild("r/a/b");
  }
  // The chain's own references are gone; `kept` alone holds its node.
  EXPECT_EQ(kept->GetPath(), "r/a/b");
  EXPECT_EQ(kept->GetSize(), 4);
  EXPECT_EQ(kept->GetParent(), nullptr);  // its freed parent is not linked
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
  for (const Case& c : cases) EXPECT_EQ(NewPathNode(c.path)->VaildPath(), c.want) << c.path;
}

}  // namespace
}  // namespace tarvex::node
