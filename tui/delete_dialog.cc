// 'd' on the browser: the question, and the delete when the answer is 'y'.
#include "tui/delete_dialog.h"

#include <algorithm>
#include <vector>

#include "utils/size_text.h"
#include "term/text.h"
#include "tui/dialog_text.h"
#include "tui/ui.h"

namespace tarvex::tui {

std::string DeleteText(const std::string& path, node::PathNodeType type, int64_t size,
                       bool on_disk, int64_t count, int width) {
  return BlockText({term::FitMiddle(path, width), "Kind:  " + KindText(type),
                    "Size:  " + utils::SizeText(size) + (on_disk ? " on disk" : ""),
                    "Items: " + std::to_string(count), "", kDeleteQuestion},
                   width);
}

void DeleteDialog::Draw(term::Screen& screen) {
  SetText(DeleteText(path_, type_, size_, on_disk_, count_, ComputeLayout("", screen.width(), 0).text_width));
  Modal::Draw(screen);
}

void UI::askDelete() {
  const int row = list->GetCurrentItem();
  const PathNode entry = nodes[static_cast<size_t>(row)];
  if (Status refused = node->CanDelete(entry); !refused.ok()) {
    err = refused.Text();
    drawHeaderFooter();  // the rows and the selection stay
    return;
  }
  auto dialog = std::make_shared<DeleteDialog>(
      entry.GetPath(), entry.GetType(), diskUsage ? entry.GetDiskUsage() : entry.GetSize(),
      diskUsage, entry.GetCount());
  dialog->SetKeyCapture(
      [this, entry, row](const term::KeyEvent& ev) { return deleteKey(ev, entry, row); });
  app->SetRoot(dialog, false);
  // Keys typed before the question was on the screen do not answer it.
  app->DiscardInput();
}

std::optional<term::KeyEvent> UI::deleteKey(const term::KeyEvent& event, PathNode entry, int row) {
  app->SetRoot(main, true);
  if (!event.IsChar(U'y') || replayingKeys) return std::nullopt;  // as it was
  if (Status st = node->Delete(entry); !st.ok()) err = st.Text();
  // The entry's row is gone, or shows what is left of it; the selection
  // stays where it was.
  renderList();
  list->SetCurrentItem(row);
  return std::nullopt;
}

}  // namespace tarvex::tui
