// The manager's snapshots of the whole tree: "saved.json.gz", or a file
// named on the command line.
#include "node/manager.h"
#include "node/saved.h"

namespace tarvex::node {

Status NodeManager::SaveToFile() const { return SaveToPath(kSnapshotFile); }

Status NodeManager::SaveToPath(const std::string& path) const {
  return Root().ToJSON(path, StoreGzip);
}

namespace {

// Loads into a tree of its own with `load`, which then replaces `tree`
// whole; the old tree stays when the load fails.
template <typename Load>
Status LoadAside(Tree* tree, Load load) {
  Tree fresh;
  try {
    PathNode top = NewPathNode(fresh, "");
    if (Status st = load(top); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  *tree = std::move(fresh);
  return Status();
}

}  // namespace

Status NodeManager::LoadFromFile() {
  Status st = LoadAside(tree_.get(), [](PathNode top) { return top.FromJSON(kSnapshotFile, StoreGzip); });
  if (!st.ok()) return st;
  // A snapshot holds no scan time, so the last scan's stays.
  current_ = 0;
  from_snapshot_ = true;
  return Status();
}

Status NodeManager::LoadFromPath(const std::string& path) {
  Status st = LoadAside(tree_.get(), [&](PathNode top) { return LoadSnapshot(top, path); });
  if (!st.ok()) return st;
  current_ = 0;  // as after LoadFromFile
  from_snapshot_ = true;
  return Status();
}

}  // namespace tarvex::node
