// The manager's snapshots of the whole tree: "saved.json.gz", or a file named on
// the command line.
#include "node/manager.h"
#include "node/saved.h"

namespace tarvex::node {

Status NodeManager::SaveToFile() const { return SaveToPath(kSnapshotFile); }

Status NodeManager::SaveToPath(const std::string& path) const {
  return root_->ToJSON(path, StoreGzip);
}

Status NodeManager::LoadFromPath(const std::string& path) {
  if (Status err = LoadSnapshot(root_.get(), path); !err.ok()) return err;
  current_ = root_;  // as after LoadFromFile
  return Status();
}

Status NodeManager::LoadFromFile() {
  if (Status err = root_->FromJSON(kSnapshotFile, StoreGzip); !err.ok()) return err;
  // The directory shown before may have been detached by the load; show the
  // loaded tree from its top. A snapshot holds no scan time, so the last
  // scan's stays.
  current_ = root_;
  return Status();
}

}  // namespace tarvex::node
