// Figures: the sums a node adds to its ancestors, and how they add up.
#pragma once

#include <cstdint>
#include <limits>

namespace tarvex::node {

// a + b, held at the limits of the 64-bit range instead of wrapping round:
// a tree can hold more than 2^63 bytes of sparse files.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

struct Figures {
  int64_t size = 0;   // apparent length in bytes
  int64_t count = 0;  // entries
  int64_t disk = 0;   // bytes of disk space taken

  Figures& operator+=(const Figures& o) {
    size = SaturatingAdd(size, o.size);
    count = SaturatingAdd(count, o.count);
    disk = SaturatingAdd(disk, o.disk);
    return *this;
  }
  bool empty() const { return size == 0 && count == 0 && disk == 0; }
};

}  // namespace tarvex::node
