// The screen model: a grid of cells that widgets draw into and that a
// terminal shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/color.h"
#include "term/text.h"

namespace tarvex::term {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int x = 0;
  int y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// One character cell. A wide grapheme takes its cell and the next one; that
// next cell is a continuation with an empty text.
struct Cell {
  std::string text = " ";  // one grapheme cluster, already safe to draw
  Style style;
  bool continuation = false;

  friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
 public:
  Screen() = default;
  Screen(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // Changes the size; every cell becomes blank and the cursor is hidden.
  void Resize(int width, int height);
  // Makes every cell a space in the default colours and hides the cursor.
  void Clear();

  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  const Cell& At(int x, int y) const { return cells_[Index(x, y)]; }

  // Fills the part of `area` that lies on the screen with spaces in `style`.
  void Fill(const Rect& area, Style style);

  // Draws `g` with its left column at (x, y); a grapheme that does not lie
  // wholly on the screen is not drawn. Returns whether it was drawn.
  bool Put(int x, int y, const Grapheme& g, Style style);

  // Draws `text` literally from (x, y) in `style`, within at most
  // `max_columns` columns and within the screen; a wide grapheme that would
  // cross that limit is left out. Returns the columns covered by what was
  // drawn (cells outside the screen count too, so callers can align).
  int DrawText(int x, int y, std::string_view text, Style style, int max_columns);

  // Where the terminal's cursor is shown; none hides it.
  void SetCursor(std::optional<Point> cursor) { cursor_ = cursor; }
  std::optional<Point> cursor() const { return cursor_; }

  // The texts of row y's cells, joined (a tool for tests and debugging).
  std::string RowText(int y) const;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  // Makes the cell at (x, y) a space if it is half of a wide grapheme
  // that is about to be overwritten in part.
  void BreakWide(int x, int y);

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
  std::optional<Point> cursor_;
};

}  // namespace tarvex::term
