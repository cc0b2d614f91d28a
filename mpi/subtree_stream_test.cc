#include "mpi/subtree_stream.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_tree.h"
#include "tree/node.h"

namespace tarvex::node {
namespace {

NodeId Find(const Tree& tree, NodeId from, const std::string& path) {
  NodeId n = from;
  for (size_t at = 1; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view name = std::string_view(path).substr(at, end - at);
    NodeId c = tree.FirstChild(n);
    while (c != kNoNode && tree.Name(c) != name) c = tree.NextSibling(c);
    if (c == kNoNode) return kNoNode;
    n = c;
    at = end + 1;
  }
  return n;
}

class SubtreeStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.File("a", 100);
    dir_.File("s/b", 50);
    dir_.Dir("s/empty");
    dir_.File("s/t/u/deep", 7);
    dir_.Symlink("s", "link");
    dir_.Fifo("pipe");
    dir_.File(std::string("caf\xe9\xff"), 3);  // not UTF-8
    for (int i = 0; i < 30; ++i) dir_.File("wide/f" + std::to_string(i), i);
    from_ = NewPathNode(source_, dir_.path());
    ASSERT_TRUE(from_.FastChanIterScanNode(2).ok());
    // Portions given away from the top, a directory and a deep one.
    given_[from_.id()] = {{2, 7}};
    given_[Find(source_, from_.id(), "/s")] = {{3, 1}, {1, 4}};
    given_[Find(source_, from_.id(), "/s/t/u")] = {{2, 9}};
  }

  TempDir dir_;
  Tree source_;
  PathNode from_;
  HandoutMap given_;
};

// Read below a node that has children of its own and an ancestor, in
// chunks of any size: the subtree arrives whole beside the children there
// were, its figures reach every node above, and each portion given away
// comes back as a graft on the node it was given from.
TEST_F(SubtreeStreamTest, ArrivesWholeBelowAnotherNode) {
  const auto want = NodesBelow(source_, from_.id());
  for (size_t chunk_bytes : {size_t{1}, size_t{40}, size_t{1} << 20}) {
    Tree dest;
    const NodeId above = dest.NewNode("/above");
    const NodeId at = dest.NewChildren(above, kNoNode, 1, [](size_t) { return std::string_view("here"); });
    const NodeId old = dest.NewChildren(at, kNoNode, 1, [](size_t) { return std::string_view("old"); });
    dest.SetFigures(above, NodeDir, 1000, 3);
    dest.SetFigures(at, NodeDir, 10, 2);
    dest.SetFigures(old, NodeFile, 5, 1);

    SubtreeWriter writer(source_, from_.id(), given_);
    SubtreeReader reader(&dest, at, 6);
    std::vector<Graft> grafts;
    std::string chunk;
    for (bool more = true; more;) {
      chunk.clear();
      more = writer.Write(chunk_bytes, &chunk);
      ASSERT_FALSE(reader.Done()) << chunk_bytes;
      ASSERT_TRUE(reader.Read(chunk, &grafts).ok()) << chunk_bytes;
    }
    EXPECT_TRUE(reader.Done()) << chunk_bytes;

    auto got = NodesBelow(dest, at);
    EXPECT_EQ(got.at("/old"), "1 5 1") << chunk_bytes;
    got.erase("/old");
    EXPECT_EQ(got, want) << chunk_bytes;
    EXPECT_EQ(dest.Size(at), 10 + from_.GetSize()) << chunk_bytes;
    EXPECT_EQ(dest.Count(at), 2 + from_.GetCount()) << chunk_bytes;
    EXPECT_EQ(dest.Size(above), 1000 + from_.GetSize()) << chunk_bytes;
    EXPECT_EQ(dest.Count(above), 3 + from_.GetCount()) << chunk_bytes;

    std::map<std::string, std::vector<std::pair<int32_t, uint32_t>>> where;
    for (const Graft& g : grafts) {
      EXPECT_EQ(g.giver, 6);
      std::string path;
      for (NodeId n = g.node; n != at; n = dest.Parent(n)) path = "/" + std::string(dest.Name(n)) + path;
      where[path].emplace_back(g.handout.receiver, g.handout.seq);
    }
    const std::map<std::string, std::vector<std::pair<int32_t, uint32_t>>> want_where = {
        {"", {{2, 7}}}, {"/s", {{3, 1}, {1, 4}}}, {"/s/t/u", {{2, 9}}}};
    EXPECT_EQ(where, want_where) << chunk_bytes;
  }
}

// A stream cut short, or with more after its end, is refused, never read
// as a smaller or a different tree.
TEST_F(SubtreeStreamTest, DamagedStreamIsRefused) {
  std::string whole;
  SubtreeWriter writer(source_, from_.id(), given_);
  while (writer.Write(1 << 20, &whole)) {
  }
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"cut in a record", whole.substr(0, whole.size() - 3)},
      {"more after the end", whole + std::string(27, '\0')},
  };
  for (const Case& c : cases) {
    Tree dest;
    const NodeId at = dest.NewNode("/x");
    SubtreeReader reader(&dest, at, 1);
    std::vector<Graft> grafts;
    Status st = reader.Read(c.text, &grafts);
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.Text(), "damaged subtree from process 1") << c.name;
  }
}

}  // namespace
}  // namespace tarvex::node
