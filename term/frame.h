// A frame: header and footer text lines around one widget.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "term/widget.h"

namespace tarvex::term {

enum class Align { Left, Center, Right };
enum class Place { Header, Footer };

class Frame : public Widget {
 public:
  explicit Frame(std::shared_ptr<Widget> child);

  // Blank rows above the header lines (top) and below the footer lines
  // (bottom), between the header lines and the child (header), between the
  // child and the footer lines (footer), and blank columns at each side.
  void SetMargins(int top, int bottom, int header, int footer, int left, int right);

  // Removes every text line.
  void ClearText() { lines_.clear(); }
  // Adds a line: header lines go down from the top in the order added,
  // footer lines up from the bottom; each alignment is stacked on its own.
  void AddText(std::string text, Place place, Align align, Color color);

  const std::shared_ptr<Widget>& child() const { return child_; }

  void Draw(Screen& screen) override;
  bool HasFocus() const override { return child_ && child_->HasFocus(); }
  Widget* FocusTarget() override { return child_ ? child_->FocusTarget() : this; }

  // The frame's own background.
  static constexpr Style kBackground{Color::White, Color::Black, Attr::None};

 protected:
  void OnKey(const KeyEvent& ev) override;

 private:
  struct Line {
    std::string text;
    Place place;
    Align align;
    Color color;
  };

  std::shared_ptr<Widget> child_;
  std::vector<Line> lines_;
  int top_ = 1, bottom_ = 1, header_ = 1, footer_ = 1, left_ = 1, right_ = 1;
};

}  // namespace tarvex::term
