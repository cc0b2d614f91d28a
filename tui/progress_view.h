// ProgressView: the screen shown while a scan runs.
//
// Ownership: the view refers to the scan's ScanControl, which its owner
// (the UI) keeps alive for as long as the view is shown.
#pragma once

#include <chrono>
#include <string>

#include "scan/scan_control.h"
#include "term/widget.h"

namespace tarvex::tui {

inline constexpr const char* kStopHint = "Esc: stop";

class ProgressView : public term::Widget {
 public:
  // Starts showing the scan of `path` that `control` watches, from now.
  void Watch(std::string path, node::ScanControl* control);

  // The path being scanned, the entries and bytes found so far, the time
  // spent, the directory being listed and how to stop, one line each, as
  // many as fit.
  void Draw(term::Screen& screen) override;

 private:
  std::string path_;
  node::ScanControl* control_ = nullptr;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tarvex::tui
