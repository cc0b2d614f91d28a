// NodeManager: the one object through which the interface reaches the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/status.h"
#include "node/node.h"
#include "node/scan_options.h"

namespace tarvex::node {

inline constexpr const char* kSnapshotFile = "saved.json.gz";

class NodeManager {
 public:
  NodeManager();

  // Sets the root's path, unchanged; true when it names a directory.
  bool SetRootPath(std::string_view path);
  bool VaildRoot() const;

  // The settings that every later scan (Scan, Refresh) follows.
  void SetScanOptions(ScanOptions options) { options_ = std::move(options); }
  const ScanOptions& GetScanOptions() const { return options_; }

  // Rebuilds the whole tree below the root; `current` becomes the root.
  Status Scan();
  // Scans the current directory again in place and corrects every
  // ancestor's totals; at the root this is a full scan.
  Status Refresh();

  Status GoIn(std::string_view pathName);
  Status GoOut();

  // The children of `current`, largest first; equal sizes by path,
  // the greater path (in unsigned byte order) first.
  std::vector<NodeRef> GetChildrenWithSorted() const;
  const NodeRef& GetCurrentNode() const { return current_; }
  // Duration of the last successful scan, in nanoseconds.
  int64_t GetScanTime() const { return scan_time_; }
  const NodeRef& Root() const { return root_; }

  // Snapshot of the whole tree in "saved.json.gz" in the working directory.
  Status SaveToFile() const;
  Status LoadFromFile();
  // The same with a file named on the command line: saved in gzip form,
  // byte for byte what SaveToFile writes; loaded from gzip or plain JSON,
  // "-" being standard input. A load shows the loaded tree from its top.
  Status SaveToPath(const std::string& path) const;
  Status LoadFromPath(const std::string& path);

 private:
  NodeRef root_;
  NodeRef current_;
  int64_t scan_time_ = 0;
  ScanOptions options_;
};

std::unique_ptr<NodeManager> NewNodeManager();

}  // namespace tarvex::node
