// Reading the JSON text of a tree back into nodes.
#pragma once

#include <cstddef>

#include "utils/status.h"
#include "snapshot/json_buffer.h"
#include "tree/tree.h"

namespace tarvex::node {

// The deepest tree the reader accepts, in levels below the top node. Each
// level takes two levels of JSON nesting (the node object and its
// "children" object), so the JSON may nest 2 * kMaxTreeDepth + 1 deep.
//
// The bound is no limit for the trees the program writes: a snapshot names
// each node by its full path, at least two bytes longer at every level, so a
// tree D levels deep takes more than 2 * D^2 bytes of text, and within the
// reader's size limit below D stays under 46,341. It only keeps in check the
// parser's stack of open brackets, which is reserved for the deepest
// nesting accepted at 9 bytes a level: 18 MB at most, whatever the text.
inline constexpr size_t kMaxTreeDepth = 1000000;

// The longest text the reader takes (the JSON parser's own limit, less the
// spare bytes it reads past the end).
inline constexpr size_t kMaxJSONText = 0xFFFFFFFFu - 64;

// Decodes the one node object in `*text` into new nodes of `tree` and
// returns the top one, which has no parent, in `*top`. Nothing is built
// unless the whole text is valid JSON; on failure some nodes may have been
// made, which the caller drops (Tree::Rollback). The text is freed as soon
// as it is parsed, before the tree is built, to keep the peak memory down.
// Never throws; running out of memory is an error.
Status ReadNodeJSON(PaddedText* text, Tree* tree, NodeId* top);

}  // namespace tarvex::node
