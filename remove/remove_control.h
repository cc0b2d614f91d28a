// RemoveControl: what a running removal (a delete or a move to the trash)
// shares with the thread that watches it.
//
// Ownership: the watcher owns it and keeps it alive until the removal has
// returned. Every member may be used from any thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tree/shared_progress.h"

namespace tarvex::node {

inline constexpr const char* kDeleteStopped = "delete stopped";
inline constexpr const char* kTrashStopped = "move to the trash stopped";

class RemoveControl {
 public:
  // Bytes count disk usage when `disk` is set, else apparent lengths, as
  // the browser shows them.
  explicit RemoveControl(bool disk = false) : disk_(disk) {}

  // Asks the removal to stop before the next entry: what is gone stays
  // gone, the rest stays.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  // Stop, and skip the scan of what is left: the program is quitting.
  void Abandon() {
    abandon_.store(true, std::memory_order_relaxed);
    Stop();
  }
  // Stops once `entries` are gone, as Esc would at that moment: lets a
  // test stop a removal at a point it chooses.
  void StopAfter(int64_t entries) { stop_after_.store(entries, std::memory_order_relaxed); }
  bool StopRequested() const {
    return stop_.load(std::memory_order_relaxed) ||
           removed_.load(std::memory_order_relaxed) >= stop_after_.load(std::memory_order_relaxed);
  }
  bool Abandoned() const { return abandon_.load(std::memory_order_relaxed); }

  // Entries gone so far (moved to the trash, or removed: files, links and
  // directories alike) and the bytes of the files among them (held at the
  // 64-bit limit).
  int64_t Removed() const { return removed_.load(std::memory_order_relaxed); }
  int64_t Bytes() const { return bytes_.Get(); }
  bool CountsDisk() const { return disk_; }
  void Add(int64_t entries, int64_t bytes) {
    removed_.fetch_add(entries, std::memory_order_relaxed);
    if (bytes != 0) bytes_.Add(bytes);
  }

  // The path of the entry being removed: the watcher asks, and the next
  // entry answers; a path is made only when asked for.
  std::string CurrentPath() { return current_.Ask(); }
  bool CurrentWanted() const { return current_.Wanted(); }
  void SetCurrent(std::string_view path) { current_.Set(path); }

 private:
  const bool disk_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> abandon_{false};
  std::atomic<int64_t> stop_after_{std::numeric_limits<int64_t>::max()};
  std::atomic<int64_t> removed_{0};
  SharedSum bytes_;
  PathOnRequest current_;
};

}  // namespace tarvex::node
