// ScanOptions: the settings that every scan of one run follows, chosen on the
// command line. The tree manager owns one copy and hands it to each scan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/status.h"

namespace tarvex::node {

class PathNode;
class ScanControl;

struct ScanOptions {
  // A directory on another file system than the scan's top is recorded
  // without being listed: kind NodeOther, its own length, count 1.
  bool one_file_system = false;
  // Shell patterns (fnmatch, no flags) matched against each entry's name;
  // an entry that matches one is left out of the tree and of every total.
  std::vector<std::string> exclude;
  // Scan tasks at most; below 1, DefaultScanTasks().
  int threads = 0;
};

// A scan waits mostly for the disk to answer status reads and listings,
// not for the processor: it keeps more of them in flight than there are
// processors. Sixteen tasks come close to what the disk can give on a cold
// cache (measured against eight and 32), and cost nothing measurable on a
// warm one; more processors than that get one task each.
int DefaultScanTasks();

// True when the entry called `name` (its last path component, without any
// "/") is to be left out of the scan.
bool Excluded(const ScanOptions& options, std::string_view name);

// Scans `top` and everything below it as FastChanIterScanNode does, following
// `options`, watched by `control` when given. The file system that -x keeps
// to is the one `top` lies on.
Status ScanWithOptions(PathNode top, const ScanOptions& options, ScanControl* control = nullptr);

}  // namespace tarvex::node
