// Reaching a node of a tree on disk: its directory opened by the names
// from the top of the tree down, one descriptor at a time, following no
// symbolic link, so that a directory replaced by a link since the scan is
// never entered. Used to remove entries, to read an entry's status afresh
// and to start a shell in a directory.
//
// Ownership: the caller owns the descriptor it is given.
#pragma once

#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>

#include "tree/tree.h"

namespace tarvex::node {

// How every directory on the way is opened.
inline constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The name of `id` in its parent directory; nothing when it cannot be
// found from the top by names: the top itself, a node holding a whole path
// that does not extend its parent's (from a snapshot), ".", ".." or a name
// holding "/".
std::optional<std::string_view> EntryName(const Tree& tree, NodeId id);

struct OpenedDir {
  int fd = -1;               // the directory, or -1
  NodeId failed = kNoNode;   // where the walk stopped
  int error = 0;             // errno there; 0 when its name cannot be found from the top
};

// Opens the directory `dir`, node 0 (the top) or one below it: the top's
// path, then each name down to `dir`, each opened relative to the one
// above with O_NOFOLLOW|O_DIRECTORY.
OpenedDir OpenByNames(const Tree& tree, NodeId dir);

// Opens the directory that holds `entry`, a node below the top, as
// OpenByNames does. Returns the descriptor, or -1 with `*failure` set to
// "VERB PATH: reason" for the removals that report it.
int OpenEntryParent(const Tree& tree, NodeId entry, std::string_view verb, std::string* failure);

}  // namespace tarvex::node
