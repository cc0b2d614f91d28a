#include "snapshot/json_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace tarvex::node {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this, heap memory: a mapping of its own would not pay off.
constexpr size_t kMapAtLeast = size_t{1} << 20;

// `bytes` (a multiple of the page size) of fresh memory aligned to a huge
// page, or null.
char* MapAligned(size_t bytes) {
  size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + span;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

void AdviseHugePages(void* p, size_t n) {
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t last = (start + n) & ~(kHugePage - 1);
  if (p != nullptr && last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

PaddedText& PaddedText::operator=(PaddedText&& other) noexcept {
  if (this != &other) {
    Free();
    buf_ = std::exchange(other.buf_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PaddedText::Free() {
  if (mapped_ > 0) {
    munmap(buf_, mapped_);
  } else {
    delete[] buf_;
  }
  buf_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

void PaddedText::Resize(size_t n) {
  if (buf_ == nullptr || n > capacity_) {
    // Exact on the first allocation (the size is usually known), then in
    // steps of half the size for texts that grow as they are made.
    size_t cap = std::max(n, capacity_ + capacity_ / 2);
    size_t bytes = cap + kPadding;
    char* fresh = nullptr;
    size_t mapped = 0;
    if (bytes >= kMapAtLeast) {
      mapped = (bytes + 4095) & ~size_t{4095};
      fresh = MapAligned(mapped);
      if (fresh == nullptr) throw std::bad_alloc();
      madvise(fresh, mapped, MADV_HUGEPAGE);
    } else {
      fresh = new char[bytes];
    }
    if (buf_ != nullptr) std::memcpy(fresh, buf_, std::min(size_, n));
    Free();
    buf_ = fresh;
    capacity_ = cap;
    mapped_ = mapped;
  }
  size_ = n;
  std::memset(buf_ + n, 0, kPadding);
}

}  // namespace tarvex::node
