#include "mpi/gather.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_tree.h"

namespace tarvex::mpi {
namespace {

using node::Figures;
using node::Graft;
using node::kNoNode;
using node::NodesBelow;
using node::NodeId;
using node::Tree;

// An entry of a hand-made tree: a file when `children` is empty and `dir`
// false.
struct Entry {
  std::string name;
  int64_t size = 0;
  bool dir = false;
  std::vector<Entry> children;
};
Entry File(std::string name, int64_t size) { return {std::move(name), size, false, {}}; }
Entry Dir(std::string name, std::vector<Entry> children) {
  return {std::move(name), 4096, true, std::move(children)};
}

// Makes `entries` the children of `parent` with figures as a scan gives
// them, records each node in `ids` by its path below `at`, and returns
// what they pass up.
Figures Build(Tree& tree, NodeId parent, const std::string& at, const std::vector<Entry>& entries,
              std::map<std::string, NodeId>* ids) {
  Figures sum{};
  if (entries.empty()) return sum;
  const NodeId first = tree.NewChildren(parent, kNoNode, entries.size(),
                                        [&](size_t i) { return std::string_view(entries[i].name); });
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const NodeId id = first + static_cast<NodeId>(i);
    const std::string path = at + "/" + e.name;
    (*ids)[path] = id;
    tree.SetFigures(id, e.dir ? node::NodeDir : node::NodeFile, e.size, 1, e.size);
    if (e.dir) tree.AddFigures(id, Build(tree, id, path, e.children, ids));
    sum += tree.GetFigures(id);
  }
  return sum;
}

// A node without parent holding `entries`: the top when `own` is set, else
// the holder of a portion, whose figures are what its children pass up.
NodeId Root(Tree& tree, const std::string& path, bool own, const std::vector<Entry>& entries,
            std::map<std::string, NodeId>* ids) {
  const NodeId root = tree.NewNode(path);
  tree.SetFigures(root, node::NodeDir, own ? 4096 : 0, own ? 1 : 0, own ? 4096 : 0);
  tree.AddFigures(root, Build(tree, root, path, entries, ids));
  return root;
}

// Three processes after a walk of
//   /t: a, b/{c/{p, q}, d/{r}, g/{h/{i, j}, k}}, e
// in which work changed hands four times, twice from a portion received:
//   process 0 gave b and e (its portion 0) to process 1;
//   process 1 gave d (its 0) to process 2 and g (its 1) to process 0, from b;
//   process 0 gave h (its 1) to process 2, from g, below its holder.
class GatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Entry c = Dir("c", {File("p", 4), File("q", 8)});
    const Entry d = Dir("d", {File("r", 16)});
    const Entry h = Dir("h", {File("i", 32), File("j", 64)});
    const Entry k = File("k", 128);
    const Entry a = File("a", 1), e = File("e", 256);
    std::map<std::string, NodeId> ids;
    whole_top_ = Root(whole_, "/t", true, {a, Dir("b", {c, d, Dir("g", {h, k})}), e}, &ids);

    WalkResult& p0 = parts_[0];
    p0.top = Root(p0.tree, "/t", true, {a}, &ids);
    p0.given[p0.top] = {{1, 0}};
    p0.holders[{1, 1}] = Root(p0.tree, "/t/b", false, {Dir("g", {k})}, &ids);
    p0.given[ids.at("/t/b/g")] = {{2, 1}};

    WalkResult& p1 = parts_[1];
    p1.holders[{0, 0}] = Root(p1.tree, "/t", false, {Dir("b", {c}), e}, &ids);
    p1.given[ids.at("/t/b")] = {{2, 0}, {0, 1}};

    WalkResult& p2 = parts_[2];
    p2.holders[{1, 0}] = Root(p2.tree, "/t/b", false, {d}, &ids);
    p2.holders[{0, 1}] = Root(p2.tree, "/t/b/g", false, {h}, &ids);
  }

  // Fetches as the processes answer process 0, a few bytes a chunk, and
  // counts the fetches of each portion.
  FetchPortion Fetch() {
    return [this](const Graft& g, node::SubtreeReader* reader, std::vector<Graft>* found) {
      ++fetched_[{g.giver, g.handout.seq}];
      const WalkResult& from = parts_[g.handout.receiver];
      auto it = from.holders.find({g.giver, g.handout.seq});
      if (it == from.holders.end()) return Status();  // answered with nothing
      node::SubtreeWriter writer(from.tree, it->second, from.given);
      std::string chunk;
      for (bool more = true; more;) {
        chunk.clear();
        more = writer.Write(7, &chunk);
        if (Status st = reader->Read(chunk, found); !st.ok()) return st;
      }
      return Status();
    };
  }

  Tree whole_;
  NodeId whole_top_ = kNoNode;
  WalkResult parts_[3];
  std::map<std::pair<int32_t, uint32_t>, int> fetched_;
};

// Process 0's tree becomes the whole tree with every figure, each portion
// fetched once from the process that examined it, though two of them are
// found only inside other portions and one inside a portion it examined
// itself.
TEST_F(GatherTest, EveryPortionLandsOnceWhereItWasTaken) {
  WalkResult& p0 = parts_[0];
  ASSERT_TRUE(Assemble(&p0, Fetch()).ok());
  EXPECT_EQ(NodesBelow(p0.tree, p0.top), NodesBelow(whole_, whole_top_));
  const Figures got = p0.tree.GetFigures(p0.top), want = whole_.GetFigures(whole_top_);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.count, want.count);
  const std::map<std::pair<int32_t, uint32_t>, int> once = {{{0, 0}, 1}, {{1, 0}, 1}, {{0, 1}, 1}};
  EXPECT_EQ(fetched_, once);
}

// A portion that its process does not hold, or whose records come cut
// short, fails the gathering with what went wrong.
TEST_F(GatherTest, MissingOrDamagedPortionsFail) {
  parts_[2].holders.erase({0, 1});
  Status missing = Assemble(&parts_[0], Fetch());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.Text(), "portion 1 of process 0 is missing from process 2");

  const FetchPortion cut = [](const Graft&, node::SubtreeReader* reader,
                              std::vector<Graft>* found) {
    return reader->Read(std::string_view("\x01\x02", 2), found);
  };
  WalkResult fresh;
  std::map<std::string, NodeId> ids;
  fresh.top = Root(fresh.tree, "/t", true, {File("a", 1)}, &ids);
  fresh.given[fresh.top] = {{1, 0}};
  EXPECT_FALSE(Assemble(&fresh, cut).ok());
}

}  // namespace
}  // namespace tarvex::mpi
