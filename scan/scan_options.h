// ScanOptions: the settings that every scan of one run follows, chosen on the
// command line. The tree manager owns one copy and hands it to each scan.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/status.h"

namespace tarvex::node {

class PathNode;
class ScanControl;

// Shell patterns kept back to back, each ended by a NUL, so that a pattern
// file of any size takes about its own size in memory rather than a string
// object per line.
class Patterns {
 public:
  Patterns() = default;
  Patterns(std::initializer_list<std::string_view> patterns);
  Patterns(const std::vector<std::string>& patterns);  // NOLINT: a list converts

  void emplace_back(std::string_view pattern);
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  // Calls `fn` with each pattern, NUL-terminated, in the order added, until
  // it returns true; returns whether it did.
  template <typename Fn>
  bool Any(Fn fn) const {
    for (size_t at = 0; at < text_.size();) {
      const char* pattern = text_.data() + at;
      if (fn(pattern)) return true;
      at += std::char_traits<char>::length(pattern) + 1;
    }
    return false;
  }
  std::vector<std::string> ToVector() const;

  bool operator==(const Patterns& other) const = default;
  bool operator==(const std::vector<std::string>& other) const { return ToVector() == other; }

 private:
  std::string text_;
  size_t count_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Patterns& patterns);

struct ScanOptions {
  // A directory on another file system than the scan's top is recorded
  // without being listed: kind NodeOther, its own length, count 1.
  bool one_file_system = false;
  // Shell patterns (fnmatch, no flags) matched against each entry's name;
  // an entry that matches one is left out of the tree and of every total.
  Patterns exclude;
  // A directory holding a CACHEDIR.TAG that begins with the tag's
  // signature is recorded without being listed, as with one_file_system.
  bool exclude_caches = false;
  // So is a directory on a kernel file system (proc, sysfs, cgroup, ...),
  // told by its file system's type; the scan's top is always listed.
  bool exclude_kernfs = false;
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

// True for the type (statfs's f_type) of a file system that the kernel
// makes up to show its own state: proc, sysfs, cgroup, debugfs and the
// like, which hold no data on any disk.
bool IsKernelFileSystem(long type);

// The tag of a cache directory (the Cache Directory Tagging
// Specification): a file of this name that begins with kCacheTagSignature.
inline constexpr std::string_view kCacheTagName = "CACHEDIR.TAG";
inline constexpr std::string_view kCacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// True when the directory `dir_fd` holds a regular file CACHEDIR.TAG
// (not a symbolic link) that begins with the signature.
bool IsValidCacheTag(int dir_fd);

// Scans `top` and everything below it as FastChanIterScanNode does, following
// `options`, watched by `control` when given. The file system that -x keeps
// to is the one `top` lies on.
Status ScanWithOptions(PathNode top, const ScanOptions& options, ScanControl* control = nullptr);

}  // namespace tarvex::node
