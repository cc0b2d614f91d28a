// The manager's snapshot of the whole tree in "saved.json.gz".
#include "node/manager.h"

namespace tarvex::node {

Status NodeManager::SaveToFile() const { return Root().ToJSON(kSnapshotFile, StoreGzip); }

Status NodeManager::LoadFromFile() {
  // Loaded into a tree of its own, which then replaces the old one whole.
  Tree fresh;
  try {
    PathNode top = NewPathNode(fresh, "");
    if (Status st = top.FromJSON(kSnapshotFile, StoreGzip); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  *tree_ = std::move(fresh);
  // A snapshot holds no scan time, so the last scan's stays.
  current_ = 0;
  return Status();
}

}  // namespace tarvex::node
