// The JSON text of a tree: one object per node with exactly the members
// "path", "children", "count", "type" and "size", in that order, the children
// keyed by their full paths in ascending byte order.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

// Receives the text in pieces of about a megabyte, in order; a failure
// ends the writing.
using JSONPieces = std::function<Status(std::string_view piece)>;

// Writes the node object of `root` and everything below it to `out`:
// compact (no white space at all) or indented (two spaces per level, LF line
// ends). No line end follows the document. Walks the tree with an explicit
// stack, so any depth is fine, and holds a megabyte of text at a time,
// however large the tree. Returns the first failure of `out`. Throws
// std::bad_alloc.
Status WriteNodeJSON(const Tree& tree, NodeId root, bool indent, const JSONPieces& out);

// Appends `text` as a JSON string, quotes included. Escapes '"' and '\\',
// control characters (\b \t \n \f \r, else \u00xx in lower-case hex), '<',
// '>', '&', U+2028 and U+2029 as \u escapes; writes one \ufffd for each byte
// that is not part of valid UTF-8; every other character goes out unchanged.
void AppendJSONString(std::string_view text, std::string* out);

}  // namespace tarvex::node
