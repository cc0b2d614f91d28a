// The manager's snapshots of the whole tree: "saved.json.gz", or a file
// named on the command line.
#include "manager/manager.h"
#include "snapshot/saved.h"
#include "utils/output_file.h"

namespace tarvex::node {

Status NodeManager::SaveToFile() const { return SaveToPath(kSnapshotFile); }

Status NodeManager::SaveToPath(const std::string& path) const {
  return Root().ToJSON(path, StoreGzip);
}

// Fills a fresh tree through `load` and moves it in only when the load succeeds, so a failed or
// out-of-memory load leaves the current tree, marks and generation as they were.
Status NodeManager::LoadAside(const std::function<Status(PathNode)>& load) {
  Tree fresh;
  try {
    PathNode top = NewPathNode(fresh, "");
    if (Status st = load(top); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  *tree_ = std::move(fresh);
  // Node ids from the old tree mean nothing now: the current node returns to the top and the marks
  // are dropped, and the new generation tells holders of rows to fetch them again.
  current_ = 0;
  ClearMarks();
  ++generation_;
  from_snapshot_ = true;
  scan_notice_ = CompareWholeTree();
  disk_recorded_ = false;
  return Status();
}

Status NodeManager::LoadFromFile() {
  return LoadAside([](PathNode top) { return top.FromJSON(kSnapshotFile, StoreGzip); });
}

Status NodeManager::LoadFromPath(const std::string& path) {
  SnapshotFormat format = SnapshotFormat::kTarvex;
  Status st = LoadAside([&](PathNode top) { return LoadSnapshot(top, path, &format); });
  // LoadAside has just cleared the flag; only an ncdu snapshot sets it again.
  if (st.ok()) disk_recorded_ = format == SnapshotFormat::kNcdu;
  return st;
}

Status NodeManager::ExportNcdu(const std::string& path, NcduExportInfo info) const {
  info.disk_usage = disk_recorded_;
  OutputFile out;
  // A path of "-" sends the export to standard output.
  if (path == "-") {
    out.OpenStandardOutput();
  } else if (Status err = out.Open(path); !err.ok()) {
    return err;
  }
  Status st = WriteNcduExport(*tree_, 0, info, [&](std::string_view piece) { return out.Write(piece); });
  if (!st.ok()) return st;
  // Commit runs only after every piece was written.
  return out.Commit();
}

}  // namespace tarvex::node
