// The manager's delete: entries off the disk, or into the trash, and out
// of the tree.
#include <algorithm>
#include <new>
#include <optional>

#include "manager/manager.h"
#include "remove/remove.h"

namespace tarvex::node {

Status NodeManager::CanDelete(PathNode entry) const {
  if (read_only_) return Status::Error(kDeleteReadOnly);
  if (from_snapshot_) return Status::Error(kDeleteFromSnapshot);
  if (entry.tree() != tree_.get() || !entry || entry.id() >= tree_->NodeCount()) {
    return Status::Error(kDeleteNotInTree);
  }
  if (IsGone(entry)) return Status::Error(kGoneEntry);
  if (entry.id() == 0) return Status::Error(kDeleteRoot);
  // A detached node is no longer below the top.
  NodeId n = entry.id();
  while (n != 0 && n != kNoNode) n = tree_->Parent(n);
  if (n != 0) return Status::Error(kDeleteNotInTree);
  return Status();
}

void NodeManager::RescanEntry(NodeId id) {
  for (NodeId n = current_; n != kNoNode; n = tree_->Parent(n)) {
    if (n == id) current_ = n;
  }
  (void)RescanNode(id, nullptr);
}

Status NodeManager::Delete(PathNode entry) { return Delete({entry}, Disposal::kDelete); }

Status NodeManager::Delete(const std::vector<PathNode>& entries, Disposal how,
                           RemoveControl* control) {
  for (const PathNode& entry : entries) {
    if (Status st = CanDelete(entry); !st.ok()) return st;
  }
  // An entry below another one goes with it.
  std::vector<NodeId> ids;
  for (const PathNode& entry : entries) ids.push_back(entry.id());
  std::vector<NodeId> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<NodeId> tops;
  for (const NodeId id : ids) {
    bool below = false;
    for (NodeId n = tree_->Parent(id); n != kNoNode && !below; n = tree_->Parent(n)) {
      below = std::binary_search(sorted.begin(), sorted.end(), n);
    }
    if (!below && std::find(tops.begin(), tops.end(), id) == tops.end()) tops.push_back(id);
  }
  std::optional<Trash> trash;
  if (how == Disposal::kTrash) {
    trash.emplace(trash_settings_ ? *trash_settings_ : DefaultTrashSettings());
    if (Status st = trash->Prepare(*tree_, tops); !st.ok()) return st;
  }
  // Node numbers stay while the entries go one by one.
  ++hold_changes_;
  std::string failure;
  int failures = 0;
  bool stopped = false;
  for (const NodeId id : tops) {
    if (control != nullptr && control->StopRequested()) {
      stopped = true;
      break;
    }
    RemoveResult removed;
    try {
      removed = how == Disposal::kTrash ? trash->Move(*tree_, id, control)
                                        : RemoveFromDisk(*tree_, id, kRemoveOpenDirs, control);
    } catch (const std::bad_alloc&) {
      // Some of it may be gone already.
      removed.status = Status::Error("out of memory");
      removed.reached = true;
    }
    if (removed.status.ok()) {
      DropSubtree(id, removed.parent_length_change, removed.parent_mtime);
      continue;
    }
    stopped = removed.stopped;
    if (!stopped || removed.status.Text() != kDeleteStopped) {
      if (failures++ == 0) failure = removed.status.Text();
    }
    // Failed above the entry: nothing was touched, and the path may no
    // longer lead where the tree says. Otherwise what is left (or the entry
    // left alone since it changed) is scanned again; the failure is what
    // the user needs to know, so a failing rescan (out of memory) is not
    // reported over it. The rescan replaces the nodes below the entry: a
    // directory shown among them gives way to the entry.
    if (removed.reached && (control == nullptr || !control->Abandoned())) RescanEntry(id);
    if (stopped) break;
  }
  --hold_changes_;
  AfterChange();
  if (failures > 1) failure += " (and " + std::to_string(failures - 1) + " more left alone)";
  if (failures > 0) return Status::Error(failure);
  if (stopped) return Status::Error(how == Disposal::kTrash ? kTrashStopped : kDeleteStopped);
  return Status();
}

}  // namespace tarvex::node
