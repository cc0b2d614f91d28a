// 'd' on the browser: the question, and the delete ('y') or the move to the
// trash ('t') when that is the answer.
#include "tui/delete_dialog.h"

#include <algorithm>
#include <vector>

#include "utils/size_text.h"
#include "term/text.h"
#include "tui/dialog_text.h"
#include "tui/ui.h"

namespace tarvex::tui {

namespace {

std::string SizeLine(int64_t size, bool on_disk) {
  return "Size:  " + utils::SizeText(size) + (on_disk ? " on disk" : "");
}

}  // namespace

std::string DeleteText(const std::string& path, node::PathNodeType type, int64_t size,
                       bool on_disk, int64_t count, int width) {
  return BlockText({term::FitMiddle(path, width), "Kind:  " + KindText(type), SizeLine(size, on_disk),
                    "Items: " + std::to_string(count), "", kDeleteQuestion},
                   width);
}

std::string MarkedDeleteText(int64_t marks, int64_t size, bool on_disk, int64_t count,
                             const std::vector<std::string>& paths, int width) {
  std::vector<std::string> lines = {std::to_string(marks) + " marked", SizeLine(size, on_disk),
                                    "Items: " + std::to_string(count)};
  // At most kMarkedPathsShown paths are listed. With 7 paths, for example, 5 are listed, then the
  // line "… 2 more".
  for (size_t i = 0; i < paths.size() && i < kMarkedPathsShown; ++i) {
    lines.push_back(term::FitMiddle(paths[i], width));
  }
  if (paths.size() > kMarkedPathsShown) {
    lines.push_back("… " + std::to_string(paths.size() - kMarkedPathsShown) + " more");
  }
  lines.push_back("");
  lines.push_back(kDeleteQuestion);
  return BlockText(lines, width);
}

void DeleteDialog::Draw(term::Screen& screen) {
  // An empty text gives ComputeLayout the width a text area has on this screen. The text is laid
  // out again on every draw, so it follows the current screen width.
  SetText(text_(ComputeLayout("", screen.width(), 0).text_width));
  Modal::Draw(screen);
}

void UI::askDelete() {
  // The row is taken now so that removeEntries can place the selection after the rows change.
  const int row = list->GetCurrentItem();
  const bool disk = showingDiskUsage();
  std::vector<PathNode> entries;
  std::shared_ptr<DeleteDialog> dialog;
  // When there are marks, the question is about the marked tops and the selected row is ignored.
  if (node->HasMarks()) {
    entries = node->MarkedTops();
    const node::MarkedTotals totals = node->GetMarkedTotals();
    std::vector<std::string> paths;
    for (const PathNode& entry : entries) paths.push_back(entry.GetPath());
    // The lambda holds copies of the totals and the paths. The dialog can then be drawn again
    // after the tree changes.
    dialog = std::make_shared<DeleteDialog>([totals, disk, paths](int width) {
      return MarkedDeleteText(totals.marks, disk ? totals.disk : totals.size, disk, totals.count,
                              paths, width);
    });
  } else {
    const PathNode entry = nodes[static_cast<size_t>(row)];
    entries = {entry};
    dialog = std::make_shared<DeleteDialog>(
        [path = entry.GetPath(), type = entry.GetType(),
         size = disk ? entry.GetDiskUsage() : entry.GetSize(), disk,
         count = entry.GetCount()](int width) {
          return DeleteText(path, type, size, disk, count, width);
        });
  }
  // Every entry is checked before the question appears. The first refusal puts its text on the
  // error line and returns without a dialog.
  for (const PathNode& entry : entries) {
    if (Status refused = node->CanDelete(entry); !refused.ok()) {
      err = refused.Text();
      drawHeaderFooter();  // the rows and the selection stay
      return;
    }
  }
  dialog->SetKeyCapture(
      [this, entries, row](const term::KeyEvent& ev) { return deleteKey(ev, entries, row); });
  app->SetRoot(dialog, false);
  // Keys typed before the question was on the screen do not answer it.
  app->DiscardInput();
}

std::optional<term::KeyEvent> UI::deleteKey(const term::KeyEvent& event,
                                            const std::vector<PathNode>& entries, int row) {
  // The browser comes back before any answer is acted on, so every key closes the question.
  app->SetRoot(main, true);
  // With replayingKeys set, the key only closes the question: nothing is deleted or trashed.
  if (replayingKeys) return std::nullopt;  // as it was
  if (event.IsChar(U'y')) {
    removeEntries(entries, node::Disposal::kDelete, row);
  } else if (event.IsChar(U't')) {
    removeEntries(entries, node::Disposal::kTrash, row);
  }
  // Returning no event keeps the key from reaching the browser.
  return std::nullopt;
}

}  // namespace tarvex::tui
