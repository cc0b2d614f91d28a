// Status: the outcome of an operation that can fail, used by every package.
// A value type that owns its message text.
#pragma once

#include <cstring>
#include <string>
#include <utility>

namespace tarvex {

// Success, or a failure carrying one message text for the user. Reads at the
// call site as `if (!st.ok()) ...`.
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Error(std::string text) { return Status(std::move(text)); }
  // A failed system call: "`what`: " and the system's words for `err`.
  static Status FromErrno(const std::string& what, int err) {
    return Status(what + ": " + std::strerror(err));
  }

  bool ok() const { return !failed_; }
  // The failure's text; empty on success.
  const std::string& Text() const { return text_; }

 private:
  explicit Status(std::string text) : failed_(true), text_(std::move(text)) {}
  bool failed_ = false;
  std::string text_;
};

}  // namespace tarvex
