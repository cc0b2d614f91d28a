#include "node/scan_options.h"

#include <fnmatch.h>

#include <string>

namespace tarvex::node {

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
