// Error: success, or a failure that carries one message text.
#pragma once

#include <string>
#include <utility>

namespace tarvex::node {

class Error {
 public:
  Error() = default;  // success
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  // True when this holds a failure.
  explicit operator bool() const { return failed_; }
  const std::string& Text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

}  // namespace tarvex::node
