// Reading a directory's entry names with getdents64.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex::node {

// The names of one directory's entries, without "." and "..", kept in one
// reusable buffer so that listing allocates nothing once warmed up.
class DirReader {
 public:
  // Lists the open directory `fd`. False when the listing fails; the names
  // read before the failure are then dropped.
  bool List(int fd);
  size_t size() const { return offsets_.size(); }
  // NUL-terminated name number i.
  std::string_view Name(size_t i) const {
    return {names_.data() + offsets_[i], lengths_[i]};
  }
  // Forgets every name for which `drop(name)` is true; the others keep
  // their order.
  template <typename Pred>
  void RemoveIf(Pred drop) {
    size_t kept = 0;
    for (size_t i = 0; i < offsets_.size(); ++i) {
      if (drop(Name(i))) continue;
      offsets_[kept] = offsets_[i];
      lengths_[kept] = lengths_[i];
      ++kept;
    }
    offsets_.resize(kept);
    lengths_.resize(kept);
  }

 private:
  std::vector<char> buffer_;
  std::vector<char> names_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> lengths_;
};

}  // namespace tarvex::node
