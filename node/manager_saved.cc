// The manager's snapshot of the whole tree in "saved.json.gz".
#include "node/manager.h"

namespace tarvex::node {

Status NodeManager::SaveToFile() const { return root_->ToJSON(kSnapshotFile, StoreGzip); }

Status NodeManager::LoadFromFile() {
  if (Status err = root_->FromJSON(kSnapshotFile, StoreGzip); !err.ok()) return err;
  // The directory shown before may have been detached by the load; show the
  // loaded tree from its top. A snapshot holds no scan time, so the last
  // scan's stays.
  current_ = root_;
  return Status();
}

}  // namespace tarvex::node
