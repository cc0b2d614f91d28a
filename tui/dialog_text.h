// What the dialogs about an entry ('d', 'i') share: the word for its kind,
// and their lines made into one block. Holds functions only.
#pragma once

#include <string>
#include <vector>

#include "tree/tree.h"

namespace tarvex::tui {

// The word for a node's kind: "directory", "file", "other", "not scanned",
// or "unknown" for a kind a snapshot made up.
std::string KindText(node::PathNodeType type);

// The lines, each padded to the widest (at most `width` columns) and ended
// by a line feed but the last, so that a dialog, which centres each row,
// shows them as one left-aligned block; a line padded beyond the width
// would wrap into a blank row.
std::string BlockText(const std::vector<std::string>& lines, int width);

}  // namespace tarvex::tui
