// Writing a tree in the JSON export format of ncdu (format 1, minor
// version 2), which other disk-usage tools read too. The caller owns the
// tree and the sink; nothing is kept.
//
// The text is made and handed over in pieces of about a megabyte, so that
// writing takes no memory in proportion to the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

struct NcduExportInfo {
  std::string progname = "tarvex";
  std::string progver;
  int64_t timestamp = 0;  // seconds since the epoch
  // False where the tree records no disk usage (a tarvex snapshot's): no
  // "dsize" is written.
  bool disk_usage = true;
  // File names are written byte for byte, as ncdu writes them, even where
  // they are not valid UTF-8. False replaces each such byte with U+FFFD,
  // for a terminal, which might take a lone byte for a control.
  bool raw_names = true;
};

// Receives one piece of the text after another; a failure stops the
// writing and is returned.
using ChunkSink = std::function<Status(std::string_view)>;

// Writes the tree below `top` (its path as the top's name). Each entry
// holds its own figures, as the format has them: a directory's own length
// and disk space, without those of its entries, which the reader adds up
// again. Each entry's own modification time goes with it where the tree
// records times. A file with several names carries its device, inode and
// number of names, so that it is counted once below each directory. Kinds
// other than directory and regular file are written as "notreg".
Status WriteNcduExport(const Tree& tree, NodeId top, const NcduExportInfo& info,
                       const ChunkSink& sink);

}  // namespace tarvex::node
