#include "tree/region.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace tarvex::node {

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
// Pages are made usable in steps of this size: one system call per step.
constexpr uint64_t kCommitStep = uint64_t{8} << 20;

uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

// Address space to reserve: all the memory the machine has, swap included,
// since no region can hold more than that; at least 1 GiB, at most 1 TiB.
uint64_t WantedReservation() {
  struct sysinfo info {};
  uint64_t total = 0;
  if (sysinfo(&info) == 0) {
    total = (uint64_t{info.totalram} + info.totalswap) * info.mem_unit;
  }
  return RoundUp(std::clamp(total, kGiB, kGiB << 10), kGiB);
}

}  // namespace

Region::~Region() {
  if (base_ != nullptr) munmap(base_, reserved_);
}

Region::Region(Region&& other) noexcept { *this = std::move(other); }

Region& Region::operator=(Region&& other) noexcept {
  if (this == &other) return *this;
  if (base_ != nullptr) munmap(base_, reserved_);
  base_ = std::exchange(other.base_, nullptr);
  reserved_ = std::exchange(other.reserved_, 0);
  used_.store(other.used_.exchange(0));
  committed_.store(other.committed_.exchange(0));
  return *this;
}

void Region::Reserve() {
  // A process limit on address space may refuse the full size: then less.
  for (uint64_t size = WantedReservation(); size >= (uint64_t{64} << 20); size /= 2) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      base_ = static_cast<char*>(p);
      reserved_ = size;
      return;
    }
  }
  throw std::bad_alloc();
}

void Region::Commit(uint64_t end) {
  std::lock_guard<std::mutex> lock(grow_mu_);
  if (base_ == nullptr) Reserve();
  uint64_t have = committed_.load(std::memory_order_relaxed);
  if (end <= have) return;
  if (end > reserved_) throw std::bad_alloc();
  uint64_t want = std::min(RoundUp(end, kCommitStep), reserved_);
  if (mprotect(base_ + have, want - have, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
  committed_.store(want, std::memory_order_release);
}

uint64_t Region::Allocate(size_t n) {
  uint64_t offset = used_.fetch_add(n, std::memory_order_acq_rel);
  uint64_t end = offset + n;
  if (end > committed_.load(std::memory_order_acquire)) {
    try {
      Commit(end);
    } catch (...) {
      // Nothing after this allocation can succeed either; leave the end
      // where it was so that the region stays consistent.
      used_.fetch_sub(n, std::memory_order_acq_rel);
      throw;
    }
  }
  return offset;
}

void Region::Truncate(uint64_t offset) {
  if (offset >= used()) return;
  used_.store(offset, std::memory_order_release);
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t from = RoundUp(offset, page);
  uint64_t to = committed_.load(std::memory_order_acquire);
  if (to > from) madvise(base_ + from, to - from, MADV_DONTNEED);
}

}  // namespace tarvex::node
