// Region: a block of memory that grows at its end and never moves.
//
// Ownership: a Region owns its mapping and frees it when destroyed; offsets
// and pointers into it stay valid until then (or until Truncate gives their
// bytes back).
//
// A whole tree's nodes and names live in two regions. Their addresses must
// stay put while scan threads keep adding at the end, so a region reserves
// address space (not memory) once, as much as the machine could ever fill,
// and makes pages usable as the end moves past them. Memory is taken only
// by pages actually written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarvex::node {

class Region {
 public:
  Region() = default;
  ~Region();
  Region(Region&& other) noexcept;
  Region& operator=(Region&& other) noexcept;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // Adds `n` bytes at the end and returns their offset. Safe from any
  // thread. Throws std::bad_alloc when the region is full or the system
  // refuses memory.
  uint64_t Allocate(size_t n);

  char* At(uint64_t offset) const { return base_ + offset; }
  // Bytes handed out so far.
  uint64_t used() const { return used_.load(std::memory_order_acquire); }

  // Drops every byte from `offset` on, as if they had never been allocated,
  // and gives their memory back. Nothing may allocate meanwhile.
  void Truncate(uint64_t offset);

 private:
  void Reserve();
  void Commit(uint64_t end);

  char* base_ = nullptr;
  uint64_t reserved_ = 0;
  std::atomic<uint64_t> used_{0};
  std::atomic<uint64_t> committed_{0};
  std::mutex grow_mu_;  // guards reserving and committing
};

}  // namespace tarvex::node
