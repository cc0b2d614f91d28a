// ScanControl: what a running scan shares with the thread that watches it.
//
// Ownership: the watcher owns it and must keep it alive until the scan has
// returned. Every member may be used from any thread while the scan runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "tree/figures.h"
#include "tree/shared_progress.h"

namespace tarvex::node {

inline constexpr const char* kScanStopped = "scan stopped";

class ScanControl {
 public:
  // Asks the scan to end as soon as it can, with the failure "scan
  // stopped"; what it built is then dropped.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }

  // Entries examined so far, the sum of their lengths (held at the 64-bit
  // limit), and how many of them could not be read: their status or their
  // listing failed. The scan adds to them a directory at a time, not for
  // every entry; once it has returned they are complete.
  int64_t Entries() const { return entries_.load(std::memory_order_relaxed); }
  int64_t Bytes() const { return bytes_.Get(); }
  int64_t Unreadable() const { return unreadable_.load(std::memory_order_relaxed); }
  void Add(int64_t entries, int64_t bytes, int64_t unreadable = 0) {
    entries_.fetch_add(entries, std::memory_order_relaxed);
    unreadable_.fetch_add(unreadable, std::memory_order_relaxed);
    bytes_.Add(bytes);
  }

  // The path of a directory being listed: the watcher asks for it, and the
  // next directory the scan lists answers. Making a path costs more than a
  // scan spends on most directories, so it is made only when asked for.
  std::string ListingPath() { return listing_.Ask(); }
  bool ListingWanted() const { return listing_.Wanted(); }
  void SetListing(std::string_view path) { listing_.Set(path); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> entries_{0};
  SharedSum bytes_;
  std::atomic<int64_t> unreadable_{0};
  PathOnRequest listing_;
};

// What a scan that succeeded has to report all the same: the entries it
// could not read or list, `unreadable` of them; empty when there were none.
inline std::string UnreadableNotice(int64_t unreadable) {
  if (unreadable == 0) return {};
  if (unreadable == 1) return "1 entry could not be read";
  return std::to_string(unreadable) + " entries could not be read";
}

}  // namespace tarvex::node
