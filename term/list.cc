/*
 * Keeps a list's items either as owned strings or as a count plus a function that makes each text,
 * with count_ set by both paths, along with the selected index current_ and the top row shown
 * offset_. Keys and SetCurrentItem move current_, and ScrollToCurrent then moves offset_ by the
 * least amount that shows it. Draw runs that step again, since the height may have changed, and
 * asks for the texts of only the rows from offset_ down to the list's height.
 */
#include "term/list.h"

#include <algorithm>
#include <string_view>

namespace tarvex::term {

void List::AddItem(std::string text) {
  // Adding after SetItems drops the source and every sourced item, and resets the selection and
  // view.
  if (source_) Clear();
  items_.push_back(std::move(text));
  count_ = static_cast<int>(items_.size());
}

void List::SetItems(int count, ItemSource source) {
  // Clearing first resets the selection and view; a negative count becomes 0.
  Clear();
  source_ = std::move(source);
  count_ = std::max(count, 0);
}

void List::Clear() {
  items_.clear();
  source_ = nullptr;
  count_ = 0;
  current_ = 0;
  offset_ = 0;
}

std::string List::ItemText(int index) const {
  // No range check: the index must be below ItemCount.
  return source_ ? source_(index) : items_[static_cast<std::size_t>(index)];
}

void List::SetCurrentItem(int index) {
  // The upper bound is never below 0, so on an empty list std::clamp gets (0, 0) and the selection
  // stays 0.
  current_ = std::clamp(index, 0, std::max(ItemCount() - 1, 0));
  ScrollToCurrent();
}

// Height 4, offset 0, current 4: offset becomes 4 - 4 + 1 = 1. With height 0 it only scrolls up.
void List::ScrollToCurrent() {
  int height = rect().height;
  if (current_ < offset_) {
    offset_ = current_;
  } else if (height > 0 && current_ >= offset_ + height) {
    offset_ = current_ - height + 1;
  }
}

void List::OnKey(const KeyEvent& ev) {
  int count = ItemCount();
  if (count == 0) return;
  int page = rect().height;
  switch (ev.key) {
    case Key::Down:
    // The modulo wraps: 20 items, 19 goes to 0; adding count before subtracting keeps 0 - 1 at 19,
    // not -1.
    case Key::Tab: current_ = (current_ + 1) % count; break;
    case Key::Up:
    case Key::Backtab: current_ = (current_ + count - 1) % count; break;
    case Key::Home: current_ = 0; break;
    case Key::End: current_ = count - 1; break;
    case Key::PageDown: current_ = std::min(current_ + page, count - 1); break;
    case Key::PageUp: current_ = std::max(current_ - page, 0); break;
    // Other keys leave the selection and view untouched.
    default: return;
  }
  ScrollToCurrent();
}

void List::Draw(Screen& screen) {
  const Rect& area = rect();
  screen.Fill(area, kItemStyle);
  if (area.width <= 0 || area.height <= 0) return;
  // The height may have changed since the last key.
  ScrollToCurrent();
  int last = std::min(ItemCount(), offset_ + area.height);
  for (int i = offset_; i < last; ++i) {
    const std::string item = ItemText(i);
    std::string_view text = item;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const Style style = i == current_ ? kSelectedStyle : kItemStyle;
    // The accent is cut to the text's length so both substr calls stay in range.
    const size_t accented = accent_ ? std::min(accent_(i), text.size()) : 0;
    // The accented bytes are drawn first; the columns they take shift the rest and shrink its
    // width.
    const int used = accented == 0 ? 0
                                   : screen.DrawText(area.x, area.y + i - offset_,
                                                     text.substr(0, accented), kAccentStyle,
                                                     area.width);
    screen.DrawText(area.x + used, area.y + i - offset_, text.substr(accented), style,
                    area.width - used);
  }
}

}  // namespace tarvex::term
