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

Patterns::Patterns(std::initializer_list<std::string_view> patterns) {
  for (std::string_view p : patterns) emplace_back(p);
}

Patterns::Patterns(const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) emplace_back(p);
}

void Patterns::emplace_back(std::string_view pattern) {
  // A NUL ends a pattern for fnmatch: what follows one could never match.
  text_.append(pattern.substr(0, pattern.find('\0')));
  text_.push_back('\0');
  ++count_;
}

std::vector<std::string> Patterns::ToVector() const {
  std::vector<std::string> out;
  Any([&](const char* p) {
    out.emplace_back(p);
    return false;
  });
  return out;
}

std::ostream& operator<<(std::ostream& os, const Patterns& patterns) {
  os << "{";
  const char* sep = "";
  for (const std::string& p : patterns.ToVector()) {
    os << sep << '"' << p << '"';
    sep = ", ";
  }
  return os << "}";
}

bool Excluded(const ScanOptions& options, std::string_view name) {
  if (options.exclude.empty()) return false;
  // fnmatch wants a terminated string; names are short, and this runs only
  // when patterns were given.
  const std::string text(name);
  return options.exclude.Any(
      [&](const char* pattern) { return fnmatch(pattern, text.c_str(), 0) == 0; });
}

}  // namespace tarvex::node
