#include "manager/baseline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "snapshot/saved.h"

namespace tarvex::node {

namespace {

// The part of the path of `id`, a child of `parent`, below its parent's:
// its name, or, for a node that holds its path whole, that path less the
// parent's and "/" when it begins with them, else the whole of it.
// `parent_path` is made on first use and kept for the parent's other
// children.
std::string_view KeyBelow(const Tree& tree, NodeId id, NodeId parent, std::string* parent_path) {
  std::string_view name = tree.Name(id);
  if (!tree.HoldsWholePath(id)) return name;
  if (parent_path->empty()) *parent_path = tree.Path(parent);
  const std::string& p = *parent_path;
  if (name.size() > p.size() + 1 && name[p.size()] == '/' && name.substr(0, p.size()) == p) {
    return name.substr(p.size() + 1);
  }
  return name;
}

// An entry of the earlier tree below one being matched.
struct EarlierChild {
  std::string_view key;  // its path below its parent's
  NodeId id;
  int64_t then;          // its size
  PathNodeType type;
  // A gone node of the very tree being matched, which serves again when
  // its entry is still gone: refreshing never piles them up.
  bool reusable = false;
  bool matched = false;
};

bool Listed(PathNodeType type) { return type == NodeDir; }

// The snapshot's own tree: every node is an entry of it.
class SnapshotSource {
 public:
  explicit SnapshotSource(const Tree& tree) : tree_(tree) {}
  int64_t Then(NodeId id) const { return tree_.Size(id); }
  void Children(NodeId id, std::vector<EarlierChild>* out, std::string* path) const {
    for (NodeId c = tree_.FirstChild(id); c != kNoNode; c = tree_.NextSibling(c)) {
      out->push_back({KeyBelow(tree_, c, id, path), c, tree_.Size(c), tree_.Type(c)});
    }
  }

 private:
  const Tree& tree_;
};

// What is held for a tree, read as the earlier tree: its nodes that are in
// the snapshot, and its gone nodes, which serve again when the tree matched
// is `tree` itself (`same_tree`).
class HeldSource {
 public:
  HeldSource(const Tree& tree, const std::vector<int64_t>& then, const std::vector<uint8_t>& state,
             const std::unordered_map<NodeId, std::vector<NodeId>>& gone, bool same_tree)
      : tree_(tree), then_(then), state_(state), gone_(gone), same_tree_(same_tree) {}
  int64_t Then(NodeId id) const { return id < then_.size() ? then_[id] : 0; }
  void Children(NodeId id, std::vector<EarlierChild>* out, std::string* path) const {
    for (NodeId c = tree_.FirstChild(id); c != kNoNode; c = tree_.NextSibling(c)) {
      if (c >= state_.size() || state_[c] == 0) continue;  // new: not in the snapshot
      out->push_back({KeyBelow(tree_, c, id, path), c, then_[c], tree_.Type(c)});
    }
    if (auto it = gone_.find(id); it != gone_.end()) {
      for (NodeId g : it->second) {
        out->push_back({KeyBelow(tree_, g, id, path), g, then_[g], tree_.Type(g), same_tree_});
      }
    }
  }

 private:
  const Tree& tree_;
  const std::vector<int64_t>& then_;
  const std::vector<uint8_t>& state_;
  const std::unordered_map<NodeId, std::vector<NodeId>>& gone_;
  const bool same_tree_;
};

}  // namespace

// Matches a subtree of a tree against the earlier tree that `Source` reads,
// filling `held` for the subtree's nodes and making gone nodes in the tree.
template <typename Source>
class BaselineMatcher {
 public:
  BaselineMatcher(Tree& tree, Baseline::Held& held, const Source& source)
      : tree_(tree), held_(held), source_(source) {}

  // The subtree of `top` against the earlier one of `earlier_top`; the
  // gone entries right below `earlier_top` go to `owner` (the node `top`
  // stands in for). The gone nodes made are listed in `made`, by
  // directory; `held` has room for every node but them.
  void Run(NodeId top, NodeId earlier_top, NodeId owner,
           std::unordered_map<NodeId, std::vector<NodeId>>* made) {
    std::vector<std::pair<NodeId, NodeId>> todo = {{top, earlier_top}};
    std::vector<EarlierChild> earlier;
    std::vector<std::pair<NodeId, int64_t>> gone;  // made, with their sizes then
    std::string path, earlier_path;
    auto by_key = [](const EarlierChild& a, const EarlierChild& b) { return a.key < b.key; };
    while (!todo.empty()) {
      const auto [node, earlier_node] = todo.back();
      todo.pop_back();
      earlier.clear();
      earlier_path.clear();
      source_.Children(earlier_node, &earlier, &earlier_path);
      if (earlier.empty()) continue;  // what is below `node` is all new
      // A snapshot lists children in order already.
      if (!std::is_sorted(earlier.begin(), earlier.end(), by_key)) {
        std::stable_sort(earlier.begin(), earlier.end(), by_key);
      }
      path.clear();
      for (NodeId c = tree_.FirstChild(node); c != kNoNode; c = tree_.NextSibling(c)) {
        const std::string_view key = KeyBelow(tree_, c, node, &path);
        held_.then[c] = 0;
        held_.state[c] = Baseline::kNew;
        auto it = std::lower_bound(earlier.begin(), earlier.end(), EarlierChild{key, 0, 0, 0}, by_key);
        // Two entries of one path come only from a damaged snapshot: the
        // first one not taken yet is the match.
        while (it != earlier.end() && it->key == key && it->matched) ++it;
        if (it == earlier.end() || it->key != key) continue;
        if (Listed(it->type) != Listed(tree_.Type(c))) continue;
        it->matched = true;
        held_.then[c] = it->then;
        held_.state[c] = Baseline::kSame;
        todo.emplace_back(c, it->id);
      }
      const NodeId dir = node == top ? owner : node;
      if (path.empty()) path = tree_.Path(node);
      for (const EarlierChild& e : earlier) {
        if (e.matched) continue;
        NodeId g = e.id;
        if (!e.reusable) {
          g = tree_.NewNode(path + "/" + std::string(e.key));
          tree_.SetFigures(g, e.type, 0, 0, 0);
        }
        (*made)[dir].push_back(g);
        gone.emplace_back(g, e.then);
      }
    }
    held_.Fit(tree_.NodeCount());
    for (const auto& [g, then] : gone) {
      held_.then[g] = then;
      held_.state[g] = Baseline::kGone;
    }
  }

 private:
  Tree& tree_;
  Baseline::Held& held_;
  const Source& source_;
};

void Baseline::Held::Fit(size_t n) {
  if (then.size() >= n) return;
  // reserve takes exactly what it is asked for; resize alone would double.
  then.reserve(n);
  then.resize(n);
  state.reserve(n);
  state.resize(n);
}

Status Baseline::ReadFile(std::unique_ptr<Tree>* out) {
  if (path_ == "-") return Status::Error("the baseline must be a file: standard input has no date");
  auto tree = std::make_unique<Tree>();
  try {
    if (Status st = LoadSnapshot(NewPathNode(*tree, ""), path_); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return Status::FromErrno("stat " + path_, errno);
  date_ = st.st_mtime;
  *out = std::move(tree);
  return Status();
}

Status Baseline::Load(const std::string& path) {
  path_ = path;
  held_ = Held();
  return ReadFile(&snapshot_);
}

Status Baseline::Match(Tree& tree) {
  held_ = Held();
  std::unique_ptr<Tree> snapshot = std::move(snapshot_);
  if (!snapshot) {
    if (Status st = ReadFile(&snapshot); !st.ok()) return st;
  }
  Held held;
  held.Fit(tree.NodeCount());
  held.then[0] = snapshot->Size(0);
  held.state[0] = kSame;
  SnapshotSource source(*snapshot);
  BaselineMatcher<SnapshotSource>(tree, held, source).Run(0, 0, 0, &held.gone);
  held_ = std::move(held);
  return Status();
}

namespace {

// True when `id` is `top` or below it.
bool Within(const Tree& tree, NodeId id, NodeId top) {
  for (NodeId n = id; n != kNoNode; n = tree.Parent(n)) {
    if (n == top) return true;
  }
  return false;
}

}  // namespace

void Baseline::MatchRescan(Tree& tree, NodeId dir, NodeId fresh) {
  held_.Fit(tree.NodeCount());
  // New until matched, whatever the numbers held before.
  std::vector<NodeId> todo = {fresh};
  while (!todo.empty()) {
    const NodeId n = todo.back();
    todo.pop_back();
    held_.then[n] = 0;
    held_.state[n] = kNew;
    for (NodeId c = tree.FirstChild(n); c != kNoNode; c = tree.NextSibling(c)) {
      todo.push_back(c);
    }
  }
  std::unordered_map<NodeId, std::vector<NodeId>> made;
  HeldSource source(tree, held_.then, held_.state, held_.gone, /*same_tree=*/true);
  BaselineMatcher<HeldSource>(tree, held_, source).Run(fresh, dir, dir, &made);
  // The gone nodes below the old subtree go with it.
  std::erase_if(held_.gone, [&](const auto& kv) { return Within(tree, kv.first, dir); });
  for (auto& [d, nodes] : made) held_.gone[d] = std::move(nodes);
}

void Baseline::MoveTo(const Tree& old, Tree& compacted) {
  Held held;
  held.Fit(compacted.NodeCount());
  held.then[0] = SizeThen(0);
  held.state[0] = IsNew(0) ? kNew : kSame;
  HeldSource source(old, held_.then, held_.state, held_.gone, /*same_tree=*/false);
  BaselineMatcher<HeldSource>(compacted, held, source).Run(0, 0, 0, &held.gone);
  held_ = std::move(held);
}

void Baseline::Dropping(Tree& tree, NodeId id) {
  const NodeId parent = tree.Parent(id);
  NodeId g = kNoNode;
  if (!IsNew(id) && !IsGone(id) && parent != kNoNode) {
    g = tree.NewNode(tree.Path(id));
    tree.SetFigures(g, tree.Type(id), 0, 0, 0);
    held_.Fit(tree.NodeCount());
    held_.gone[parent].reserve(held_.gone[parent].size() + 1);
    held_.then[g] = held_.then[id];
    held_.state[g] = kGone;
  }
  std::erase_if(held_.gone, [&](const auto& kv) { return Within(tree, kv.first, id); });
  if (g != kNoNode) held_.gone[parent].push_back(g);
}

Earlier Baseline::RowsOf(NodeId dir) const {
  Earlier rows;
  rows.size_then = held_.then;
  if (auto it = held_.gone.find(dir); it != held_.gone.end()) rows.gone = it->second;
  return rows;
}

size_t Baseline::BytesUsed() const {
  size_t bytes = held_.then.capacity() * sizeof(int64_t) + held_.state.capacity();
  for (const auto& [dir, nodes] : held_.gone) {
    bytes += sizeof(dir) + sizeof(nodes) + nodes.capacity() * sizeof(NodeId);
  }
  return bytes;
}

}  // namespace tarvex::node
