// Loading a snapshot whose form and format are not fixed beforehand, and
// writing one into a file opened by the caller, for the command line. The
// node loaded into stays its caller's.
#pragma once

#include <string>

#include "tree/node.h"
#include "utils/output_file.h"
#include "utils/status.h"

namespace tarvex::node {

enum class SnapshotFormat {
  kTarvex,  // this program's own snapshot: a JSON object
  kNcdu,    // ncdu's JSON export: an array whose first element is 1
};

// Replaces the content of `top`, which has no parent, with the tree in the
// snapshot at `path` ("-": standard input), gzip or plain JSON as its first
// two bytes tell, this program's own or an ncdu export as its first
// character tells (`*format`, when given, says which). All or nothing, as
// FromJSON.
Status LoadSnapshot(PathNode top, const std::string& path, SnapshotFormat* format = nullptr);

// Writes `node` and everything below it into `file`, opened by the caller,
// in the encoding `savedType` (StoreGzip, StoreJSON, StoreJSONIndent; any
// other: nothing), a megabyte at a time. The caller commits the file.
Status WriteSnapshot(PathNode node, int64_t savedType, OutputFile* file);

}  // namespace tarvex::node
