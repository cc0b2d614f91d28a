// The largest files anywhere below a directory, for the browser's 't'.
// Holds a function only.
#pragma once

#include <cstddef>
#include <vector>

#include "tree/tree.h"

namespace tarvex::node {

// The `n` largest regular files below `dir`, at any depth, largest first
// (by disk usage when `disk`, else by apparent size); equal ones by path,
// the greater first, as the browser orders its rows (which of several
// equal ones at the end make the list is not defined). One pass over the
// subtree keeps the best `n` in a heap: no sort of every file.
std::vector<NodeId> LargestFiles(const Tree& tree, NodeId dir, size_t n, bool disk);

}  // namespace tarvex::node
