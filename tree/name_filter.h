// Matching the names of a directory's entries, for the browser's hidden
// entries and its filter. Holds functions only.
#pragma once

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

}  // namespace tarvex::node
