// ProgressView: the screen shown while a scan, a delete or a move to the
// trash runs.
//
// Ownership: the view refers to the scan's ScanControl or the removal's
// RemoveControl, which its owner (the UI) keeps alive for as long as the
// view is shown.
#pragma once

#include <chrono>
#include <string>

#include "manager/manager.h"
#include "remove/remove_control.h"
#include "scan/scan_control.h"
#include "term/widget.h"

namespace tarvex::tui {

inline constexpr const char* kStopHint = "Esc: stop";
// About ten redraws a second: the figures move smoothly, at little cost.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

class ProgressView : public term::Widget {
 public:
  // Starts showing the scan of `path` that `control` watches, from now.
  void Watch(std::string path, node::ScanControl* control);
  // Starts showing the removal of `what` (a path, or a number of entries)
  // that `control` watches, from now.
  void WatchRemoval(std::string what, node::Disposal how, node::RemoveControl* control);

  // The path being scanned, the entries and bytes found so far, the time
  // spent, the directory being listed and how to stop, one line each, as
  // many as fit. For a removal: what goes, the entries and bytes gone so
  // far, the time spent, the entry going and how to stop.
  void Draw(term::Screen& screen) override;

 private:
  std::string path_;
  node::ScanControl* control_ = nullptr;
  node::RemoveControl* removal_ = nullptr;
  node::Disposal how_ = node::Disposal::kDelete;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tarvex::tui
