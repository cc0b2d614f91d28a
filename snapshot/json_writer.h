// The JSON text of a tree: one object per node with exactly the members
// "path", "children", "count", "type" and "size", in that order, the children
// keyed by their full paths in ascending byte order.
#pragma once

#include <string>
#include <string_view>

#include "snapshot/json_buffer.h"
#include "tree/tree.h"

namespace tarvex::node {

// Replaces the text in `*out` with the node object of `root` and everything below it:
// compact (no white space at all) or indented (two spaces per level, LF line
// ends). No line end follows the document. Walks the tree with an explicit
// stack, so any depth is fine.
// Throws std::bad_alloc.
void WriteNodeJSON(const Tree& tree, NodeId root, bool indent, PaddedText* out);

// Appends `text` as a JSON string, quotes included. Escapes '"' and '\\',
// control characters (\b \t \n \f \r, else \u00xx in lower-case hex), '<',
// '>', '&', U+2028 and U+2029 as \u escapes; writes one \ufffd for each byte
// that is not part of valid UTF-8; every other character goes out unchanged.
void AppendJSONString(std::string_view text, std::string* out);

}  // namespace tarvex::node
