// Figures: the sums a node adds to its ancestors, and how they add up.
#pragma once

#include <cstdint>
#include <limits>

namespace tarvex::node {

// Sums of 64-bit figures, wide enough never to overflow: a tree holds at
// most 2^32 nodes, each adding at most 2^63 in magnitude.
__extension__ typedef __int128 WideSum;

// `v` held at the limits of the 64-bit range.
inline int64_t Saturate(WideSum v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// True for a figure held at a limit: its true value may lie beyond it.
inline bool AtLimit(int64_t v) {
  return v == std::numeric_limits<int64_t>::max() || v == std::numeric_limits<int64_t>::min();
}

// a + b, held at the limits of the 64-bit range instead of wrapping round:
// a tree can hold more than 2^63 bytes of sparse files.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a * b, held at the limits likewise.
inline int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
}

// A modification time that is not known: in a tree loaded from a snapshot
// that does not record times, and for an entry whose status could not be
// read. Older than any real time, so that it never wins the newest of
// several.
inline constexpr int64_t kNoMtime = std::numeric_limits<int64_t>::min();

struct Figures {
  int64_t size = 0;   // apparent length in bytes
  int64_t count = 0;  // entries
  int64_t disk = 0;   // bytes of disk space taken
  // The newest modification time, in seconds since the epoch: it goes up
  // as the newest of the two, not as a sum.
  int64_t mtime = kNoMtime;

  Figures& operator+=(const Figures& o) {
    size = SaturatingAdd(size, o.size);
    count = SaturatingAdd(count, o.count);
    disk = SaturatingAdd(disk, o.disk);
    if (o.mtime > mtime) mtime = o.mtime;
    return *this;
  }
  bool empty() const { return size == 0 && count == 0 && disk == 0 && mtime == kNoMtime; }
};

}  // namespace tarvex::node
