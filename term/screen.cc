/*
 * Holds the cells row by row, width times height, and lets widgets write graphemes, text and
 * filled areas into them. Each writer calls BreakWide on the columns it covers first, so no wide
 * grapheme is left with only one of its halves.
 */
#include "term/screen.h"

#include <algorithm>

namespace tarvex::term {

Screen::Screen(int width, int height) { Resize(width, height); }

void Screen::Resize(int width, int height) {
  // Negative sizes become zero, an empty grid that every writer clips away.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
  cursor_.reset();
}

void Screen::Clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  cursor_.reset();
}

void Screen::Fill(const Rect& area, Style style) {
  int x0 = std::max(area.x, 0), x1 = std::min(area.x + area.width, width_);
  int y0 = std::max(area.y, 0), y1 = std::min(area.y + area.height, height_);
  // Also guards the indexing below when the width is zero, since x1 is then at most 0.
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    // Only the edge columns can hold a wide grapheme that lies partly outside the area.
    BreakWide(x0, y);
    BreakWide(x1 - 1, y);
    for (int x = x0; x < x1; ++x) {
      Cell& c = cells_[Index(x, y)];
      c.text.assign(1, ' ');
      c.style = style;
      c.continuation = false;
    }
  }
}

void Screen::BreakWide(int x, int y) {
  Cell& c = cells_[Index(x, y)];
  // Only texts are blanked here: the other half keeps its old style.
  if (c.continuation) {
    if (x > 0) cells_[Index(x - 1, y)].text.assign(1, ' ');
    c.continuation = false;
    c.text.assign(1, ' ');
  } else if (x + 1 < width_ && cells_[Index(x + 1, y)].continuation) {
    Cell& next = cells_[Index(x + 1, y)];
    next.continuation = false;
    next.text.assign(1, ' ');
    c.text.assign(1, ' ');
  }
}

bool Screen::Put(int x, int y, const Grapheme& g, Style style) {
  if (y < 0 || y >= height_ || x < 0 || x + g.width > width_) return false;
  // Breaking each covered column handles a neighbour that either column of a wide grapheme half
  // overlaps.
  for (int i = 0; i < g.width; ++i) BreakWide(x + i, y);
  Cell& c = cells_[Index(x, y)];
  c.text = g.text;
  c.style = style;
  c.continuation = false;
  if (g.width == 2) {
    Cell& next = cells_[Index(x + 1, y)];
    next.text.clear();
    next.style = style;
    next.continuation = true;
  }
  return true;
}

int Screen::DrawText(int x, int y, std::string_view text, Style style, int max_columns) {
  if (max_columns <= 0) return 0;
  thread_local std::vector<Grapheme> graphemes;
  graphemes.clear();
  AppendGraphemes(text, graphemes, max_columns);
  int used = 0;
  for (const Grapheme& g : graphemes) {
    // A wide grapheme that would cross the limit ends the text; a Put that fails off screen still
    // advances used, so x = -1 with "日x" returns 3 and draws x at column 1.
    if (used + g.width > max_columns) break;
    Put(x + used, y, g, style);
    used += g.width;
  }
  return used;
}

std::string Screen::RowText(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) out += cells_[Index(x, y)].text;
  return out;
}

}  // namespace tarvex::term
