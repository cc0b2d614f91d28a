// What a worker thread (a scan, a removal) shares with the thread that
// watches its progress: a byte sum and a path made only when asked for.
//
// Ownership: each object owns its value; every member may be used from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "tree/figures.h"

namespace tarvex::node {

// A sum held at the 64-bit limits, added to from any thread.
class SharedSum {
 public:
  void Add(int64_t v) {
    int64_t old = sum_.load(std::memory_order_relaxed);
    while (!sum_.compare_exchange_weak(old, SaturatingAdd(old, v), std::memory_order_relaxed)) {
    }
  }
  int64_t Get() const { return sum_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> sum_{0};
};

// A path the watcher asks for and the worker sets the next time it passes
// one: making a path costs more than most steps of the work, so it is made
// only when wanted.
class PathOnRequest {
 public:
  // The path set last, and a request for the next one.
  std::string Ask() {
    wanted_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mu_);
    return path_;
  }
  bool Wanted() const { return wanted_.load(std::memory_order_relaxed); }
  void Set(std::string_view path) {
    std::lock_guard<std::mutex> lock(mu_);
    path_.assign(path);
    wanted_.store(false, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> wanted_{false};
  std::mutex mu_;
  std::string path_;
};

}  // namespace tarvex::node
