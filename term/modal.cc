/*
 * Lays out and draws a message box: ComputeLayout wraps the text to the text width and centres a
 * box around it, and Draw recomputes that layout from the screen's size on every call, moves the
 * widget's rect to the box, then draws the border and the centred rows.
 */
#include "term/modal.h"

namespace tarvex::term {

Modal::Layout Modal::ComputeLayout(const std::string& text, int width, int height, int text_width) {
  Layout layout;
  // A screen 90 wide gives text 30 wide and a box 34 wide.
  layout.text_width = text_width > 0 ? text_width : width / 3;
  layout.rows = WrapText(text, layout.text_width);
  int box_width = layout.text_width + 4;
  // Border, margin, the rows, a gap, the (empty) row of buttons, margin,
  // border.
  int box_height = static_cast<int>(layout.rows.size()) + 6;
  // On 90 x 30 with a box 34 x 10, it goes to (28, 10); a box larger than the screen gets negative
  // coordinates.
  layout.box = Rect{(width - box_width) / 2, (height - box_height) / 2, box_width, box_height};
  return layout;
}

void Modal::Draw(Screen& screen) {
  Layout layout = ComputeLayout(text_, screen.width(), screen.height(), text_width_);
  const Rect& box = layout.box;
  // The rect follows the screen's size on every draw.
  SetRect(box);
  screen.Fill(box, kStyle);

  // Double lines while the dialog has the focus, single lines otherwise.
  bool focused = HasFocus();
  Grapheme horizontal{focused ? "═" : "─", 1, 0, 0};
  Grapheme vertical{focused ? "║" : "│", 1, 0, 0};
  int left = box.x, right = box.x + box.width - 1;
  int top = box.y, bottom = box.y + box.height - 1;
  for (int x = left + 1; x < right; ++x) {
    screen.Put(x, top, horizontal, kStyle);
    screen.Put(x, bottom, horizontal, kStyle);
  }
  for (int y = top + 1; y < bottom; ++y) {
    screen.Put(left, y, vertical, kStyle);
    screen.Put(right, y, vertical, kStyle);
  }
  screen.Put(left, top, Grapheme{focused ? "╔" : "┌", 1, 0, 0}, kStyle);
  screen.Put(right, top, Grapheme{focused ? "╗" : "┐", 1, 0, 0}, kStyle);
  screen.Put(left, bottom, Grapheme{focused ? "╚" : "└", 1, 0, 0}, kStyle);
  screen.Put(right, bottom, Grapheme{focused ? "╝" : "┘", 1, 0, 0}, kStyle);

  int w = layout.text_width;
  int text_left = box.x + 2;
  int y = box.y + 2;
  for (const WrappedRow& row : layout.rows) {
    // w 30, a row of 11: 15 - 5 = 10. A row as wide as w or wider starts at the left.
    int offset = row.width >= w ? 0 : w / 2 - row.width / 2;
    // The width left after the offset cuts anything longer.
    screen.DrawText(text_left + offset, y++, row.text, kStyle, w - offset);
  }
}

}  // namespace tarvex::term
