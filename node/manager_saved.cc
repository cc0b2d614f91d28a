// The manager's snapshot of the whole tree in "saved.json.gz".
#include "node/manager.h"

namespace tarvex::node {

Error NodeManager::SaveToFile() const { return root_->ToJSON(kSnapshotFile, StoreGzip); }

Error NodeManager::LoadFromFile() {
  if (Error err = root_->FromJSON(kSnapshotFile, StoreGzip)) return err;
  // The directory shown before may have been detached by the load; show the
  // loaded tree from its top. A snapshot holds no scan time, so the last
  // scan's stays.
  current_ = root_;
  return Error();
}

}  // namespace tarvex::node
