// A list of one-line items with a selection.
//
// Ownership: the list owns the texts of items added one by one; items given
// by a source are made by it on demand, and the source owns whatever it
// reads from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "term/widget.h"

namespace tarvex::term {

class List : public Widget {
 public:
  // Makes the text of item `index`, 0 <= index < the item count.
  using ItemSource = std::function<std::string(int index)>;
  // How many leading bytes of item `index`'s text are drawn in kAccentStyle
  // (0 for none): a mark on a row that must not shift its columns.
  using AccentSource = std::function<size_t(int index)>;

  // Appends an item. A line feed at the end of its text takes no cell.
  // After SetItems, the list starts again from no items.
  void AddItem(std::string text);
  // Replaces every item by `count` items whose texts `source` makes only
  // when they are drawn or asked for, so that a list of millions of items
  // costs no more than the rows shown. The selection and the view go back
  // to the top; the keys work as with items added one by one.
  void SetItems(int count, ItemSource source);
  // Removes every item; the selection and the view go back to the top.
  void Clear();
  // Sets what is accented in every item, now and after SetItems and Clear;
  // null for nothing.
  void SetAccent(AccentSource accent) { accent_ = std::move(accent); }

  int ItemCount() const { return count_; }
  std::string ItemText(int index) const;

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
  static constexpr Style kAccentStyle{Color::Black, Color::Yellow, Attr::Bold};

 protected:
  // Down and Tab select the next item, Up and Backtab the previous one,
  // both wrapping around; Home and End the first and last; PgDn and PgUp
  // move by the list's height and stop at the ends. Other keys do nothing.
  void OnKey(const KeyEvent& ev) override;

 private:
  // Scrolls by the least amount that shows the selected item.
  void ScrollToCurrent();

  std::vector<std::string> items_;  // the items added one by one
  ItemSource source_;               // or the source of every item's text
  AccentSource accent_;
  int count_ = 0;
  int current_ = 0;
  int offset_ = 0;
};

}  // namespace tarvex::term
