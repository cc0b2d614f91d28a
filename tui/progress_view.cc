/*
 * Draws the progress screen for a running scan or removal. Watch and WatchRemoval choose which
 * control Draw reads, clear the other one, and restart the elapsed clock. Draw reads that
 * control's counters again on every call and lays out up to seven labelled lines. Calling
 * Watch({}, nullptr) clears both controls, so Draw then paints only the background.
 */
#include "tui/progress_view.h"

#include <string>
#include <vector>

#include "utils/size_text.h"
#include "term/color.h"
#include "term/text.h"
#include "tui/duration_text.h"

namespace tarvex::tui {

void ProgressView::Watch(std::string path, node::ScanControl* control) {
  path_ = std::move(path);
  control_ = control;
  removal_ = nullptr;
  start_ = std::chrono::steady_clock::now();
}

void ProgressView::WatchRemoval(std::string what, node::Disposal how,
                                node::RemoveControl* control) {
  path_ = std::move(what);
  // Draw checks control_ before removal_, so a scan control left set here would hide the removal.
  control_ = nullptr;
  removal_ = control;
  how_ = how;
  start_ = std::chrono::steady_clock::now();
}

void ProgressView::Draw(term::Screen& screen) {
  const term::Rect& r = rect();
  const term::Style text{term::Color::White, term::Color::Black};
  screen.Fill(r, text);
  // Nothing is written unless some control is watched and there is room inside the two margin
  // columns.
  if ((control_ == nullptr && removal_ == nullptr) || r.width <= 2) return;
  const int width = r.width - 2;  // a blank column at each side, as the browser has
  const std::string elapsed = "Elapsed  " + ElapsedText(std::chrono::steady_clock::now() - start_);
  const bool trash = how_ == node::Disposal::kTrash;
  // The labels are nine characters wide, so each path gets the rest; at width 40 a path is
  // shortened to 31 columns.
  const std::vector<std::string> lines =
      control_ != nullptr
          ? std::vector<std::string>{
                "Scanning " + term::FitMiddle(path_, width - 9),
                "Entries  " + std::to_string(control_->Entries()),
                "Size     " + utils::SizeText(control_->Bytes()),
                elapsed,
                "Listing  " + term::FitMiddle(control_->ListingPath(), width - 9),
                "",
                kStopHint,
            }
          : std::vector<std::string>{
                (trash ? "Trashing " : "Deleting ") + term::FitMiddle(path_, width - 9),
                (trash ? "Moved    " : "Removed  ") + std::to_string(removal_->Removed()),
                (trash ? "Size     " : "Freed    ") + utils::SizeText(removal_->Bytes()),
                elapsed,
                (trash ? "Moving   " : "Removing ") +
                    term::FitMiddle(removal_->CurrentPath(), width - 9),
                "",
                kStopHint,
            };
  // On a low screen the hint comes first, then the figures.
  const std::vector<size_t> order = r.height >= static_cast<int>(lines.size())
                                        ? std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}
                                        : std::vector<size_t>{6, 1, 2, 0, 3, 4};
  // When the height is below seven, the blank line is dropped. At height 3 the lines shown are the
  // hint, the entries and the size.
  int y = r.y;
  for (size_t i : order) {
    if (y >= r.y + r.height) break;
    screen.DrawText(r.x + 1, y++, lines[i], text, width);
  }
}

}  // namespace tarvex::tui
