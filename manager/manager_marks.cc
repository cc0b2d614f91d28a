// The manager's marks: entries chosen for a Delete of several at once.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "manager/manager.h"

namespace tarvex::node {

namespace {

// True when `id` is still below the top of `tree`.
bool Attached(const Tree& tree, NodeId id) {
  NodeId n = id;
  while (n != 0 && n != kNoNode) n = tree.Parent(n);
  return n == 0;
}

// The marked node that `id` lies in (itself included), the highest one;
// kNoNode when none.
NodeId MarkedTop(const Tree& tree, const std::vector<NodeId>& marks, NodeId id) {
  NodeId top = kNoNode;
  for (NodeId n = id; n != kNoNode; n = tree.Parent(n)) {
    if (std::binary_search(marks.begin(), marks.end(), n)) top = n;
  }
  return top;
}

}  // namespace

void NodeManager::ToggleMark(PathNode entry) {
  // An entry gone since the baseline is no longer there to remove.
  if (entry.tree() != tree_.get() || !entry || entry.id() >= tree_->NodeCount() || IsGone(entry)) {
    return;
  }
  ++marks_version_;
  const auto at = std::lower_bound(marks_.begin(), marks_.end(), entry.id());
  if (at != marks_.end() && *at == entry.id()) {
    marks_.erase(at);
  } else {
    marks_.insert(at, entry.id());
  }
}

bool NodeManager::Marked(PathNode entry) const {
  return entry.tree() == tree_.get() && std::binary_search(marks_.begin(), marks_.end(), entry.id());
}

void NodeManager::PruneMarks() {
  ++marks_version_;
  std::erase_if(marks_, [&](NodeId id) { return !Attached(*tree_, id); });
}

std::vector<PathNode> NodeManager::MarkedTops() const {
  std::vector<std::pair<std::string, NodeId>> tops;
  for (const NodeId id : marks_) {
    if (MarkedTop(*tree_, marks_, id) == id) tops.emplace_back(tree_->Path(id), id);
  }
  std::sort(tops.begin(), tops.end());
  std::vector<PathNode> out;
  out.reserve(tops.size());
  for (const auto& [path, id] : tops) out.emplace_back(tree_.get(), id);
  return out;
}

MarkedTotals NodeManager::GetMarkedTotals() const {
  // Asked for at every key while marks are shown: summed once per tree
  // and set of marks.
  if (marked_totals_ && marked_totals_->first == std::pair(generation_, marks_version_)) {
    return marked_totals_->second;
  }
  MarkedTotals totals;
  totals.marks = static_cast<int64_t>(marks_.size());
  for (const NodeId id : marks_) {
    if (MarkedTop(*tree_, marks_, id) != id) continue;
    totals.size = SaturatingAdd(totals.size, tree_->Size(id));
    totals.count = SaturatingAdd(totals.count, tree_->Count(id));
    totals.disk = SaturatingAdd(totals.disk, tree_->DiskUsage(id));
  }
  // Each marked entry's disk usage counts a file once within it; a file
  // with names in several of them is counted once among them all.
  std::map<std::pair<uint64_t, uint64_t>, std::pair<std::set<NodeId>, int64_t>> files;
  for (const HardLink& link : tree_->HardLinks()) {
    if (!Attached(*tree_, link.node)) continue;
    const NodeId top = MarkedTop(*tree_, marks_, link.node);
    if (top == kNoNode) continue;
    auto& [tops, disk] = files[{link.dev, link.ino}];
    tops.insert(top);
    disk = link.disk;
  }
  for (const auto& [file, seen] : files) {
    const auto& [tops, disk] = seen;
    totals.disk = SaturatingAdd(
        totals.disk, -SaturatingMul(static_cast<int64_t>(tops.size()) - 1, disk));
  }
  marked_totals_.emplace(std::pair(generation_, marks_version_), totals);
  return totals;
}

}  // namespace tarvex::node
