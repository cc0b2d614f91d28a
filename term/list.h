// A list of one-line items with a selection.
#pragma once

#include <string>
#include <vector>

#include "term/widget.h"

namespace tarvex::term {

class List : public Widget {
 public:
  // Appends an item. A line feed at the end of its text takes no cell.
  void AddItem(std::string text);
  // Removes every item; the selection and the view go back to the top.
  void Clear();

  int ItemCount() const { return static_cast<int>(items_.size()); }
  const std::string& ItemText(int index) const { return items_[static_cast<std::size_t>(index)]; }

  // The index of the selected item (0 for an empty list).
  int GetCurrentItem() const { return current_; }
  // Selects `index`, clamped to the items.
  void SetCurrentItem(int index);
  // The index of the item in the top row shown.
  int GetOffset() const { return offset_; }

  // Draws only the rows shown, so the cost of a draw does not grow with
  // the number of items.
  void Draw(Screen& screen) override;

  static constexpr Style kItemStyle{Color::White, Color::Black, Attr::None};
  static constexpr Style kSelectedStyle{Color::Black, Color::White, Attr::None};

 protected:
  // Down and Tab select the next item, Up and Backtab the previous one,
  // both wrapping around; Home and End the first and last; PgDn and PgUp
  // move by the list's height and stop at the ends. Other keys do nothing.
  void OnKey(const KeyEvent& ev) override;

 private:
  // Scrolls by the least amount that shows the selected item.
  void ScrollToCurrent();

  std::vector<std::string> items_;
  int current_ = 0;
  int offset_ = 0;
};

}  // namespace tarvex::term
