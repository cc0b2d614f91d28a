// 't' on the browser: the largest files anywhere below the directory shown,
// on a screen of their own; Right goes to one of them.
#include <algorithm>

#include "tui/code_points.h"
#include "tui/ui.h"
#include "utils/progress_bar.h"
#include "utils/size_text.h"

namespace tarvex::tui {

// Builds the list and its frame on the first call only and reuses them after. Each call fetches
// the largest files again for the directory shown, by disk usage or by size as the browser shows,
// and replaces the items.
void UI::showLargest() {
  if (!largestFrame) {
    largestList = std::make_shared<term::List>();
    largestFrame = std::make_shared<term::Frame>(largestList);
    largestFrame->SetMargins(0, 0, 0, 0, 1, 1);
    largestList->SetKeyCapture([this](const term::KeyEvent& ev) { return largestKey(ev); });
  }
  const PathNode dir = node->GetCurrentNode();
  const bool disk = showingDiskUsage();
  largest = node->LargestFiles(dir, kLargestFiles, disk);
  const std::string below = dir.GetPath() + "/";
  // The front file's figure sets the bar's full length; with no files it is 0.
  const int64_t most = largest.empty() ? 0 : disk ? largest.front().GetDiskUsage() : largest.front().GetSize();
  largestList->SetItems(static_cast<int>(largest.size()), [this, disk, below, most](int i) {
    const PathNode file = largest[static_cast<size_t>(i)];
    const int64_t figure = disk ? file.GetDiskUsage() : file.GetSize();
    // Clamped into 0..most, so a negative figure, or one above the front's, draws no more than an
    // empty or a full bar.
    const int64_t within = std::clamp<int64_t>(figure, 0, std::max<int64_t>(most, 0));
    std::string path = file.GetPath();
    // Paths under the directory lose its prefix: with the directory /a, the file /a/b/c shows as
    // b/c.
    if (path.compare(0, below.size(), below) == 0) path.erase(0, below.size());
    return utils::FormatSize(figure) + " " +
           PadLeft(utils::FormatProgressBar(within, most, 10, utils::EighthBlocks()), 10) + " " + path;
  });
  largestFrame->ClearText();
  largestFrame->AddText("The " + std::to_string(largest.size()) + " largest files below " + dir.GetPath(),
                        term::Place::Header, term::Align::Left, term::Color::White);
  largestFrame->AddText(kLargestHelp, term::Place::Header, term::Align::Left, term::Color::Grey);
  app->SetRoot(largestFrame, true);
}

std::optional<term::KeyEvent> UI::largestKey(const term::KeyEvent& event) {
  if (event.key == term::Key::Left || event.IsChar(U'q')) {
    app->SetRoot(main, true);  // the browser as it was
    return std::nullopt;
  }
  if (event.IsChar(U'j')) return term::KeyEvent::Of(term::Key::Down);
  if (event.IsChar(U'k')) return term::KeyEvent::Of(term::Key::Up);
  if (event.key != term::Key::Right) return event;  // moves the selection
  if (largest.empty()) return std::nullopt;
  const PathNode file = largest[static_cast<size_t>(largestList->GetCurrentItem())];
  app->SetRoot(main, true);
  // GoTo opens the file's parent. On failure the text goes to err and the browser is redrawn where
  // it was, with no row chosen.
  if (Status went = node->GoTo(file.GetParent()); !went.ok()) {
    err = went.Text();
    renderList();
    return std::nullopt;
  }
  renderList();
  // The file's row, unless the settings of the rows leave it out.
  const size_t row = nodes.IndexOf(file.id());
  // IndexOf gives a value not below size when the row is absent, so the selection then stays where
  // renderList put it.
  if (row < nodes.size()) list->SetCurrentItem(static_cast<int>(row));
  return std::nullopt;
}

}  // namespace tarvex::tui
