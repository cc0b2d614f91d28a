// Matching the names of a directory's entries, for the browser's hidden
// entries and its filter. Holds functions only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::node {

// The last part of `path` after its last "/": the entry's own name, also for
// a node that holds its whole path.
std::string_view LastName(std::string_view path);

// True when the entry named `name` (as LastName gives it) is a hidden one:
// its name begins with ".".
inline bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

// `text` with its ASCII capitals made small; every other byte as it is.
std::string FoldAscii(std::string_view text);

// True when `name` holds `folded` (made by FoldAscii) somewhere: ASCII
// letters match in either case, every other byte only itself, so that a
// name that is not UTF-8 matches byte for byte. An empty `folded` is held
// by every name.
bool HoldsFolded(std::string_view name, std::string_view folded);

// HoldsFolded for one text looked for in many names, made ready once: a
// place where the name's byte under the text's last one does not end the
// text moves on by as far as that byte allows (Horspool's search), so that
// most names are passed in a few steps.
class NameMatcher {
 public:
  NameMatcher() : NameMatcher("") {}
  explicit NameMatcher(std::string_view folded);
  bool HeldBy(std::string_view name) const;

 private:
  std::string folded_;
  // How far a place moves on, by the folded byte of the name under the
  // text's last byte.
  std::array<uint32_t, 256> shift_;
};

}  // namespace tarvex::node
