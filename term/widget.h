// The base of all widgets.
#pragma once

#include <functional>
#include <optional>

#include "term/key.h"
#include "term/screen.h"

namespace tarvex::term {

// Sees a key before the widget does. Returns the event to hand on to the
// widget (usually the one it got), or nothing to consume it.
using KeyCapture = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

class Widget {
 public:
  Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  virtual ~Widget() = default;

  // The area the widget draws in; the application or the enclosing widget
  // sets it before each draw.
  void SetRect(const Rect& rect) { rect_ = rect; }
  const Rect& rect() const { return rect_; }

  virtual void Draw(Screen& screen) = 0;

  void SetKeyCapture(KeyCapture capture) { capture_ = std::move(capture); }

  // Hands `ev` to the key capture, if one is set, and then, unless the
  // capture consumed it, to the widget's own key handling.
  void HandleKey(const KeyEvent& ev);

  virtual bool HasFocus() const { return focused_; }
  // The widget that takes the keyboard focus when this one is given it.
  virtual Widget* FocusTarget() { return this; }

 protected:
  virtual void OnKey(const KeyEvent&) {}

 private:
  friend class Application;

  Rect rect_;
  KeyCapture capture_;
  bool focused_ = false;
};

}  // namespace tarvex::term
