// FilterBar: the browser screen with the filter's one-line input over its
// bottom row, for '/'.
//
// Ownership: shares the browser's frame with the UI record and owns the
// input field; it tells the UI of every change of the text through the
// handler it is given.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "term/frame.h"
#include "term/input_field.h"
#include "term/widget.h"

namespace tarvex::tui {

class FilterBar : public term::Widget {
 public:
  using ChangeHandler = std::function<void(const std::string&)>;

  explicit FilterBar(std::shared_ptr<term::Frame> browser);

  term::InputField& field() { return *field_; }
  // Called after each key that changed the text, with the new text.
  void SetChangeHandler(ChangeHandler handler) { changed_ = std::move(handler); }

  // The browser on the whole area, then the input on its bottom row,
  // between the browser's side margins.
  void Draw(term::Screen& screen) override;
  bool HasFocus() const override { return field_->HasFocus(); }
  term::Widget* FocusTarget() override { return field_.get(); }

 protected:
  void OnKey(const term::KeyEvent& ev) override;

 private:
  std::shared_ptr<term::Frame> browser_;
  std::shared_ptr<term::InputField> field_;
  ChangeHandler changed_;
};

}  // namespace tarvex::tui
