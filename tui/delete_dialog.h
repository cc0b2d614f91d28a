// DeleteDialog: the question asked before an entry, or the marked entries,
// are deleted or moved to the trash, in a box in the middle of the screen.
//
// Ownership: the dialog keeps copies of the paths and figures it shows and
// refers to no node, so it stays valid whatever happens to the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tree/tree.h"
#include "term/modal.h"
#include "term/screen.h"

namespace tarvex::tui {

inline constexpr const char* kDeleteQuestion = "Delete? y: yes, t: trash, other keys: no";
// The marked entries' paths the question lists at most.
inline constexpr size_t kMarkedPathsShown = 5;

// The dialog's text for a text area `width` columns wide: the path (cut in
// the middle to fit), the kind, the size (marked "on disk" when `size` is
// the disk usage, as the browser shows it then), the number of entries that go,
// a blank line and the question, padded to one width (at most `width`) so
// that the dialog, which centres each row, shows them as one left-aligned
// block.
std::string DeleteText(const std::string& path, node::PathNodeType type, int64_t size,
                       bool on_disk, int64_t count, int width);
// The same about the marked entries: how many marks, their size and item
// count together (each entry once), the first kMarkedPathsShown of `paths`
// (the marked entries that no other one holds) and how many more there
// are, then the question.
std::string MarkedDeleteText(int64_t marks, int64_t size, bool on_disk, int64_t count,
                             const std::vector<std::string>& paths, int width);

class DeleteDialog : public term::Modal {
 public:
  // `text` lays the dialog's text out for a text area so many columns wide.
  explicit DeleteDialog(std::function<std::string(int width)> text) : text_(std::move(text)) {}

  // Lays the text out for the screen's width, then draws as a Modal does.
  void Draw(term::Screen& screen) override;

 private:
  std::function<std::string(int width)> text_;
};

}  // namespace tarvex::tui
