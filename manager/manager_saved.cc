// The manager's snapshots of the whole tree: "saved.json.gz", or a file
// named on the command line.
#include "manager/manager.h"
#include "snapshot/saved.h"

namespace tarvex::node {

Status NodeManager::SaveToFile() const { return SaveToPath(kSnapshotFile); }

Status NodeManager::SaveToPath(const std::string& path) const {
  return Root().ToJSON(path, StoreGzip);
}

Status NodeManager::LoadAside(const std::function<Status(PathNode)>& load) {
  Tree fresh;
  try {
    PathNode top = NewPathNode(fresh, "");
    if (Status st = load(top); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  *tree_ = std::move(fresh);
  current_ = 0;
  ++generation_;
  from_snapshot_ = true;
  scan_notice_ = CompareWholeTree();
  return Status();
}

Status NodeManager::LoadFromFile() {
  return LoadAside([](PathNode top) { return top.FromJSON(kSnapshotFile, StoreGzip); });
}

Status NodeManager::LoadFromPath(const std::string& path) {
  return LoadAside([&](PathNode top) { return LoadSnapshot(top, path); });
}

}  // namespace tarvex::node
