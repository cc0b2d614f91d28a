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

  struct Layout {
    int text_width = 0;            // w: a third of the screen's width
    std::vector<WrappedRow> rows;  // the message broken into rows of at most w columns
    Rect box;                      // w + 4 by rows + 6, centred; may stick out of the screen
  };
  // Where the dialog goes on a screen of width x height.
  static Layout ComputeLayout(const std::string& text, int width, int height);

  // Places itself from the screen's size; what falls outside is not drawn.
  void Draw(Screen& screen) override;

  static constexpr Style kStyle{Color::White, Color::Blue, Attr::None};

 private:
  std::string text_;
};

}  // namespace tarvex::term
