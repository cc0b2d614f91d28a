// Reading the JSON text of a tree back into nodes.
#pragma once

#include <cstddef>

#include "utils/status.h"
#include "node/json_buffer.h"
#include "node/node.h"

namespace tarvex::node {

// The deepest tree the reader accepts, in levels below the top node. Each
// level takes two levels of JSON nesting (the node object and its
// "children" object), so the JSON may nest 2 * kMaxTreeDepth + 1 deep.
inline constexpr size_t kMaxTreeDepth = 10000;

// The longest text the reader takes (the JSON parser's own limit, less the
// spare bytes it reads past the end).
inline constexpr size_t kMaxJSONText = 0xFFFFFFFFu - 64;

// Decodes the one node object in `*text` into a new tree of nodes that live
// in an arena of their own, and returns its top node in `*top`. Nothing is
// built unless the whole text is valid JSON. Every node below the top has
// its parent link; the top has none. The text is freed as soon as it is parsed, before the tree
// is built, to keep the peak memory down. Never throws; running out of
// memory is an error.
Status ReadNodeJSON(PaddedText* text, NodeRef* top);

}  // namespace tarvex::node
