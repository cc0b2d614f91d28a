#include "scan/scan_options.h"

#include <fnmatch.h>

#include <algorithm>
#include <string>
#include <thread>

namespace tarvex::node {

int DefaultScanTasks() {
  int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(16, processors);
}

bool Excluded(const ScanOptions& options, std::string_view name) {
  if (options.exclude.empty()) return false;
  // fnmatch wants a terminated string; names are short, and this runs only
  // when patterns were given.
  const std::string text(name);
  for (const std::string& pattern : options.exclude) {
    if (fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace tarvex::node
