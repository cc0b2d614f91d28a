#include "term/widget.h"

namespace tarvex::term {

void Widget::HandleKey(const KeyEvent& ev) {
  if (!capture_) {
    OnKey(ev);
    return;
  }
  // Copied, so a capture that replaces itself stays alive while it runs.
  KeyCapture capture = capture_;
  if (std::optional<KeyEvent> passed = capture(ev)) OnKey(*passed);
}

}  // namespace tarvex::term
