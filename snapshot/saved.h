// Loading a snapshot whose form is not fixed beforehand, for the command
// line. The node loaded into stays its caller's.
#pragma once

#include <string>

#include "tree/node.h"
#include "utils/status.h"

namespace tarvex::node {

// Replaces the content of `top`, which has no parent, with the tree in the
// snapshot at `path` ("-": standard input), gzip or plain JSON as its first
// two bytes tell. All or nothing, as FromJSON.
Status LoadSnapshot(PathNode top, const std::string& path);

}  // namespace tarvex::node
