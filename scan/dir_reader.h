// Reading a directory's entry names with getdents64, a batch at a time.
//
// Ownership: a DirReader owns its buffer, mapped apart from the heap so that
// its memory goes back to the system with the reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace tarvex::node {

class DirReader {
 public:
  DirReader();
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // Reads the next batch of entries of the open directory `fd`, without
  // "." and "..": their number (possibly 0 for a batch of only those),
  // or -1 at the end, or -2 when the listing fails.
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;
  int Read(int fd);
  // NUL-terminated name number i of the last batch.
  std::string_view Name(int i) const;
  // Forgets the names of the last batch's `n` for which `drop(name)` is
  // true; the others keep their order. Returns how many are left.
  template <typename Pred>
  int RemoveIf(int n, Pred drop) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      if (!drop(Name(i))) starts_[kept++] = starts_[i];
    }
    return kept;
  }

 private:
  char* buffer_ = nullptr;
  uint16_t* starts_ = nullptr;  // each name's offset in the buffer
};

}  // namespace tarvex::node
