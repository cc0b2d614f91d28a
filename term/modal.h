// A modal dialog without buttons: a bordered box in the middle of the
// screen showing a message.
#pragma once

#include <string>
#include <vector>

#include "term/text.h"
#include "term/widget.h"

namespace tarvex::term {

class Modal : public Widget {
 public:
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }
  // The width of the text in columns; 0, the default, for a third of the
  // screen's width.
  void SetTextWidth(int columns) { text_width_ = columns; }

  struct Layout {
    int text_width = 0;            // w: a third of the screen's width, or as set
    std::vector<WrappedRow> rows;  // the message broken into rows of at most w columns
    Rect box;                      // w + 4 by rows + 6, centred; may stick out of the screen
  };
  // Where the dialog goes on a screen of width x height, its text
  // `text_width` columns wide (0: a third of the screen's width).
  static Layout ComputeLayout(const std::string& text, int width, int height, int text_width = 0);

  // Places itself from the screen's size; what falls outside is not drawn.
  void Draw(Screen& screen) override;

  static constexpr Style kStyle{Color::White, Color::Blue, Attr::None};

 private:
  std::string text_;
  int text_width_ = 0;
};

}  // namespace tarvex::term
