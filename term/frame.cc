#include "term/frame.h"

#include <algorithm>

namespace tarvex::term {

Frame::Frame(std::shared_ptr<Widget> child) : child_(std::move(child)) {}

void Frame::SetMargins(int top, int bottom, int header, int footer, int left, int right) {
  top_ = top;
  bottom_ = bottom;
  header_ = header;
  footer_ = footer;
  left_ = left;
  right_ = right;
}

void Frame::AddText(std::string text, Place place, Align align, Color color) {
  lines_.push_back(Line{std::move(text), place, align, color});
}

void Frame::Draw(Screen& screen) {
  const Rect& area = rect();
  screen.Fill(area, kBackground);
  int x = area.x + left_;
  int width = area.width - left_ - right_;
  int top = area.y + top_;
  int bottom = area.y + area.height - 1 - bottom_;
  if (width <= 0 || top >= bottom) return;

  // A line's row depends only on how many lines of its place and alignment
  // came before it. Header lines must stay above the last row still free
  // below them, footer lines below the last header line drawn, so at least
  // one row is always left between them.
  int stacked[2][3] = {};
  int header_end = top;        // the row after the last header line drawn
  int footer_start = bottom;   // the row above the last footer line drawn
  for (const Line& line : lines_) {
    int& count = stacked[line.place == Place::Header ? 0 : 1][static_cast<int>(line.align)];
    int y;
    if (line.place == Place::Header) {
      y = top + count++;
      if (y >= footer_start) continue;
      header_end = std::max(header_end, y + 1);
    } else {
      y = bottom - count++;
      if (y <= header_end) continue;
      footer_start = std::min(footer_start, y - 1);
    }
    int text_width = DisplayWidth(line.text);
    int offset = 0;
    if (text_width < width) {
      if (line.align == Align::Center) offset = (width - text_width) / 2;
      if (line.align == Align::Right) offset = width - text_width;
    }
    screen.DrawText(x + offset, y, line.text, Style{line.color, Color::Black, Attr::None},
                    width - offset);
  }

  if (!child_) return;
  int child_top = header_end > top ? header_end + header_ : top;
  int child_bottom = footer_start < bottom ? footer_start - footer_ : bottom;
  if (child_top > child_bottom) return;
  child_->SetRect(Rect{x, child_top, width, child_bottom - child_top + 1});
  child_->Draw(screen);
}

void Frame::OnKey(const KeyEvent& ev) {
  if (child_ && child_->HasFocus()) child_->HandleKey(ev);
}

}  // namespace tarvex::term
