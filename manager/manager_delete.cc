// The manager's delete: an entry off the disk and out of the tree.
#include <new>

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

Status NodeManager::Delete(PathNode entry) {
  if (Status st = CanDelete(entry); !st.ok()) return st;
  RemoveResult removed;
  try {
    removed = RemoveFromDisk(*tree_, entry.id());
  } catch (const std::bad_alloc&) {
    // Some of it may be gone already.
    removed.status = Status::Error("out of memory");
    removed.reached = true;
  }
  if (removed.status.ok()) {
    DropSubtree(entry.id(), removed.parent_length_change, removed.parent_mtime);
    return Status();
  }
  // Failed above the entry: nothing was touched, and the path may no
  // longer lead where the tree says.
  if (!removed.reached) return removed.status;
  // What is left is scanned again; the first failure is what the user
  // needs to know, so a failing rescan (out of memory) is not reported
  // over it. The rescan replaces the nodes below the entry: a directory
  // shown among them gives way to the entry.
  for (NodeId n = current_; n != kNoNode; n = tree_->Parent(n)) {
    if (n == entry.id()) current_ = n;
  }
  (void)RescanNode(entry.id(), nullptr);
  return removed.status;
}

}  // namespace tarvex::node
