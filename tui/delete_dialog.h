// DeleteDialog: the question asked before an entry is deleted, in a box in
// the middle of the screen.
//
// Ownership: the dialog keeps copies of the path and figures it shows and
// refers to no node, so it stays valid whatever happens to the tree.
#pragma once

#include <cstdint>
#include <string>

#include "tree/tree.h"
#include "term/modal.h"
#include "term/screen.h"

namespace tarvex::tui {

inline constexpr const char* kDeleteQuestion = "Delete? y: yes, any other key: no";

// The dialog's text for a text area `width` columns wide: the path (cut in
// the middle to fit), the kind, the size (marked "on disk" when `size` is
// the disk usage, as the browser shows it then), the number of entries that go,
// a blank line and the question, padded to one width (at most `width`) so
// that the dialog, which centres each row, shows them as one left-aligned
// block.
std::string DeleteText(const std::string& path, node::PathNodeType type, int64_t size,
                       bool on_disk, int64_t count, int width);

class DeleteDialog : public term::Modal {
 public:
  DeleteDialog(std::string path, node::PathNodeType type, int64_t size, bool on_disk,
               int64_t count)
      : path_(std::move(path)), type_(type), size_(size), on_disk_(on_disk), count_(count) {}

  // Lays the text out for the screen's width, then draws as a Modal does.
  void Draw(term::Screen& screen) override;

 private:
  std::string path_;
  node::PathNodeType type_;
  int64_t size_;
  bool on_disk_;
  int64_t count_;
};

}  // namespace tarvex::tui
